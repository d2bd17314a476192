#include "http/content_sniff.h"

#include <cstdint>

#include "core/ascii.h"

namespace varnoke::http {
namespace {

std::string_view skipWhitespace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isAsciiSpace(s[i])) ++i;
  return s.substr(i);
}

// Bytes that do not occur in text files (control characters other than tab, line feed,
// form feed, carriage return and escape).
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

// `pattern` at the start of `data`; "?" in `mask` (one per pattern byte, or an empty mask)
// marks a byte that may be anything.
bool matchesAt(std::string_view data, std::string_view pattern, std::string_view mask = {}) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (!mask.empty() && mask[i] == '?') continue;
    if (data[i] != pattern[i]) return false;
  }
  return true;
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// An HTML opening (upper-case `tag`, matched without regard to case) followed by a space or
// ">", after leading whitespace.
bool matchesHtmlTag(std::string_view data, std::string_view tag) {
  data = skipWhitespace(data);
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (asciiUpper(data[i]) != tag[i]) return false;
  }
  const char next = data[tag.size()];
  return next == ' ' || next == '>';
}

uint32_t readBigEndian32(std::string_view s) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[3]));
}

// An ISO base media file whose "ftyp" box names an "mp4" brand (major or compatible).
bool isMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const uint32_t boxSize = readBigEndian32(data);
  if (boxSize < 12 || data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  // Bytes 12..15 are the minor version; compatible brands follow from 16, four bytes each.
  for (size_t pos = 16; pos + 3 <= boxSize; pos += 4) {
    if (data.substr(pos, 3) == "mp4") return true;
  }
  return false;
}

using namespace std::string_view_literals;

constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

struct Signature {
  std::string_view pattern;
  std::string_view mask;  // empty: every byte counts
  std::string_view type;
};

// Checked in order after the document types and before the text test.
constexpr Signature kSignatures[] = {
    {"%PDF-"sv, {}, "application/pdf"},
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"},
    // Pictures.
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\0\0\0\0WEBPVP"sv, "xxxx????xxxxxx", "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    // Audio and video.
    {"FORM\0\0\0\0AIFF"sv, "xxxx????xxxx", "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\0\0\0\0AVI "sv, "xxxx????xxxx", "video/avi"},
    {"RIFF\0\0\0\0WAVE"sv, "xxxx????xxxx", "audio/wave"},
};

// After the mp4 test.
constexpr Signature kLateSignatures[] = {
    {"\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
    // Fonts; an Embedded OpenType file has "LP" after a 34-byte header.
    {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
     "??????????????????????????????????xx", "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO"sv, {}, "font/otf"},
    {"ttcf"sv, {}, "font/collection"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},
    // Archives.
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, {}, "application/wasm"},
};

template <size_t N>
constexpr bool masksFitPatterns(const Signature (&signatures)[N]) {
  for (const Signature& s : signatures) {
    if (!s.mask.empty() && s.mask.size() != s.pattern.size()) return false;
  }
  return true;
}
static_assert(masksFitPatterns(kSignatures) && masksFitPatterns(kLateSignatures));

}  // namespace

std::string sniffContentType(std::string_view head) {
  const std::string_view data = head.substr(0, kSniffLength);

  for (std::string_view tag : kHtmlTags) {
    if (matchesHtmlTag(data, tag)) return "text/html; charset=utf-8";
  }
  if (matchesAt(skipWhitespace(data), "<?xml")) return "text/xml; charset=utf-8";
  for (const Signature& s : kSignatures) {
    if (matchesAt(data, s.pattern, s.mask)) return std::string(s.type);
  }
  if (isMp4(data)) return "video/mp4";
  for (const Signature& s : kLateSignatures) {
    if (matchesAt(data, s.pattern, s.mask)) return std::string(s.type);
  }
  for (char c : data) {
    if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace varnoke::http
