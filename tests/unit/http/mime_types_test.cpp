/*
 * Checks extension-based MIME lookup: mimeTypeFor with the built-in table, and a MimeTable
 * extended from mime.types-style text. Text types come back with a charset=utf-8 parameter, and an
 * unknown or missing extension gives an empty string.
 */
#include "http/mime_types.h"

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

TEST(MimeTypeFor, BuiltinTypesByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Only the part after the last dot of the last path element counts, compared case-insensitively.
  // So dump.tar.gz gives gzip, the dot in v1.2/readme lies in a directory, and file. has an empty
  // extension.
  const Case kCases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"page.htm", "text/html; charset=utf-8"},
      {"site.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"feed.xml", "text/xml; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"table.csv", "text/csv; charset=utf-8"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.avif", "image/avif"},
      {"logo.svg", "image/svg+xml"},
      {"doc.pdf", "application/pdf"},
      {"code.wasm", "application/wasm"},
      {"bundle.zip", "application/zip"},
      {"dump.tar.gz", "application/gzip"},
      {"song.mp3", "audio/mpeg"},
      {"clip.mp4", "video/mp4"},
      {"clip.webm", "video/webm"},
      {"PHOTO.JPG", "image/jpeg"},
      {"Photo.Png", "image/png"},
      {"photos/2024/cat.png", "image/png"},
      {"v1.2/readme", ""},
      {"Makefile", ""},
      {"file.", ""},
      {"file.zzqx", ""},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(mimeTypeFor(c.name), c.type) << c.name;
}

TEST(MimeTable, AddsSystemDatabaseEntries) {
  MimeTable table;
  // Each line is a type followed by its extensions, and # starts a comment. CRLF endings are
  // accepted, and a line whose type has no slash is skipped.
  table.addMimeTypesText(
      "# comment line\n"
      "application/x-demo\t\tdemo dmo   # trailing comment\n"
      "text/x-note  note\r\n"
      "application/xml xml\n"
      "broken-line-without-slash foo\n"
      "image/x-EXT EXT\n");
  struct Case {
    const char* extension;
    const char* type;
  };
  // Lookup takes the extension with its dot. The extension matches in any case, while the type
  // keeps the case it was given, and added text types gain the charset parameter.
  const Case kCases[] = {
      {".demo", "application/x-demo"},
      {".dmo", "application/x-demo"},
      {".DEMO", "application/x-demo"},
      {".note", "text/x-note; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},  // the built-in entry stays
      {".foo", ""},
      {".EXT", "image/x-EXT"},
      {".ext", "image/x-EXT"},
  };
  for (const Case& c : kCases) EXPECT_EQ(table.lookup(c.extension), c.type) << c.extension;
}

}  // namespace
}  // namespace varnoke::http
