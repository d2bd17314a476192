/*
 * Checks sniffContentType, which picks a Content-Type from the leading bytes of a body. It
 * recognises HTML and XML markers after leading whitespace, byte-order marks, and fixed signatures
 * for images, audio, video, fonts and archives. Anything else is plain text or
 * application/octet-stream, depending on which control bytes appear. Each table row is compared
 * with the exact type string, including the charset parameter on text types.
 */
#include "http/content_sniff.h"

#include <string>

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

using namespace std::string_literals;

TEST(SniffContentType, Signatures) {
  struct Case {
    const char* name;
    std::string data;
    const char* type;
  };
  // The s suffix keeps the embedded NUL bytes, which a plain C string would stop at. The row built
  // on this box checks that an mp4 brand found in the compatible list, past the major brand, is
  // enough for video/mp4.
  const std::string mp4Box = "\x00\x00\x00\x18"s + "ftypisom" + "\x00\x00\x02\x00"s + "isommp41";
  // An HTML tag counts only when a terminating byte such as a space follows it, so <p class=x> is
  // HTML. <pre> starts with <p followed by r, and a bare <html at the end has no such byte, so
  // both are plain text. A UTF-8 byte-order mark is decided before any tag check, so the marked
  // HTML row stays text/plain. Tab, CR, LF, escape and form feed still read as text, while a NUL
  // or vertical tab makes the data binary. Only the first 512 bytes are inspected, so a NUL at
  // offset 512 goes unseen. Empty data is plain text.
  const Case kCases[] = {
      {"html doctype", "<!DOCTYPE html><html></html>", "text/html; charset=utf-8"},
      {"html lower case after whitespace", "\n\t <html><body>", "text/html; charset=utf-8"},
      {"html paragraph with attributes", "<p class=x>", "text/html; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"tag needs a terminating byte", "<pre>x</pre>", "text/plain; charset=utf-8"},
      {"tag at the very end", "<html", "text/plain; charset=utf-8"},
      {"xml", "  <?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom before html", "\xEF\xBB\xBF<html>", "text/plain; charset=utf-8"},
      {"gif87a", "GIF87a\x01\x00", "image/gif"},
      {"gif89a", "GIF89a\x01\x00", "image/gif"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"bmp", "BM\x8A\x00\x00\x00"s, "image/bmp"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"avi",
       "RIFF\x24\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"aiff",
       "FORM\x00\x00\x00\x10"
       "AIFF"s,
       "audio/aiff"},
      {"mp3 with id3", "ID3\x03\x00\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"mp4 compatible brand", mp4Box, "video/mp4"},
      {"mp4 major brand",
       "\x00\x00\x00\x10"
       "ftypmp42\x00\x00\x00\x00"s,
       "video/mp4"},
      {"ftyp without mp4 brand",
       "\x00\x00\x00\x10"
       "ftypqt  \x00\x00\x00\x00"s,
       "application/octet-stream"},
      {"ftyp box longer than data",
       "\x00\x00\x04\x00"
       "ftypmp42\x00\x00\x00\x00"s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x01\x00"s, "video/webm"},
      {"eot", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"ttf", "\x00\x01\x00\x00\x00\x0F"s, "font/ttf"},
      {"otf", "OTTO\x00\x0F"s, "font/otf"},
      {"font collection", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01"s, "font/woff"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm",
       "\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
      {"plain text", "hello, world\r\n\tline two\x1B[0m\f", "text/plain; charset=utf-8"},
      {"utf-8 text", "gr\xC3\xBC\xC3\x9F dich", "text/plain; charset=utf-8"},
      {"empty", "", "text/plain; charset=utf-8"},
      {"nul byte",
       "abc\x00"
       "def"s,
       "application/octet-stream"},
      {"vertical tab", "abc\x0B", "application/octet-stream"},
      {"binary past 512 bytes is not seen", std::string(512, 'a') + "\x00"s,
       "text/plain; charset=utf-8"},
  };
  for (const Case& c : kCases) EXPECT_EQ(sniffContentType(c.data), c.type) << c.name;
}

}  // namespace
}  // namespace varnoke::http
