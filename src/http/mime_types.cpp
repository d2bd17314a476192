/*
 * Maps file-name extensions to media types through a MimeTable that starts from a built-in list
 * and, for the process-wide table, also takes the text of /etc/mime.types. Each entry is stored
 * twice, under the extension as given and lower-cased, so lookup tries the exact spelling before a
 * case-insensitive match. Entries from the system file only fill extensions not yet in the table,
 * and their text types gain a UTF-8 charset. mimeTypeFor builds its table on first call and serves
 * every later call from it.
 */
#include "http/mime_types.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "core/ascii.h"

namespace varnoke::http {
namespace {

// The constructor adds these first. Because addMimeTypesText checks lower-cased keys, an extension
// listed here is passed over in any case the system file spells it.
constexpr std::pair<std::string_view, std::string_view> kBuiltinTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
    // Common types that hosts without a MIME database should still know.
    {".txt", "text/plain; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".bmp", "image/bmp"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".tar", "application/x-tar"},
    {".7z", "application/x-7z-compressed"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".wav", "audio/x-wav"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mov", "video/quicktime"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
};

constexpr const char* kSystemMimeTypes = "/etc/mime.types";

// The next whitespace-separated word of `line`, advancing past it; empty at the end.
std::string_view nextWord(std::string_view& line) {
  size_t i = 0;
  while (i < line.size() && isAsciiSpace(line[i])) ++i;
  size_t j = i;
  while (j < line.size() && !isAsciiSpace(line[j])) ++j;
  const std::string_view word = line.substr(i, j - i);
  // Only the word is removed, not the blanks after it; the next call skips them. For example, "
  // text/css css" yields "text/css" and leaves " css".
  line.remove_prefix(j);
  return word;
}

bool hasCharset(std::string_view type) {
  // The search ignores case and covers the whole value, so "text/plain;Charset=latin1" counts as
  // having a charset.
  return toLower(type).find("charset=") != std::string::npos;
}

// A missing or unreadable file leaves the built-in types alone. A readable file is taken whole
// into one string.
MimeTable loadProcessTable() {
  MimeTable table;
  std::ifstream in(kSystemMimeTypes, std::ios::binary);
  if (in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    table.addMimeTypesText(text);
  }
  return table;
}

}  // namespace

MimeTable::MimeTable() {
  for (const auto& [ext, type] : kBuiltinTypes) add(std::string(ext), std::string(type));
}

// A second add for the same key overwrites both maps. ".JPG" and ".jpg" therefore share one lower_
// entry, while exact_ keeps both.
void MimeTable::add(std::string extension, std::string type) {
  lower_.insert_or_assign(toLower(extension), type);
  exact_.insert_or_assign(std::move(extension), std::move(type));
}

void MimeTable::addMimeTypesText(std::string_view text) {
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without "\n" is taken whole and ends the loop.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    const std::string_view type = nextWord(line);
    // Blank lines, comment-only lines and first words without "/" are skipped.
    if (type.empty() || type.find('/') == std::string_view::npos) continue;
    std::string fullType(type);
    if (toLower(type).starts_with("text/") && !hasCharset(type)) fullType += "; charset=utf-8";
    for (std::string_view ext = nextWord(line); !ext.empty(); ext = nextWord(line)) {
      std::string key = "." + std::string(ext);
      // The built-in entries are the ones every deployment agrees on; keep them.
      if (lower_.contains(toLower(key))) continue;
      // lower_ also holds keys added by earlier lines of this text, so the first mention of an
      // extension, in any case, wins.
      add(std::move(key), fullType);
    }
  }
}

std::string MimeTable::lookup(std::string_view extension) const {
  // An empty extension, as from a name without a dot, is unknown without a search.
  if (extension.empty()) return {};
  // For example, ".PNG" misses exact_ and then finds ".png" in lower_.
  if (auto it = exact_.find(std::string(extension)); it != exact_.end()) return it->second;
  if (auto it = lower_.find(toLower(extension)); it != lower_.end()) return it->second;
  return {};
}

std::string_view fileExtension(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  const std::string_view base =
      slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // "archive.tar.gz" gives ".gz", ".bashrc" gives ".bashrc", and "dir.d/file" gives nothing,
  // because the dot lies before the last "/".
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

std::string mimeTypeFor(std::string_view fileName) {
  // Built on first use; static initialisation is thread-safe.
  static const MimeTable table = loadProcessTable();
  return table.lookup(fileExtension(fileName));
}

}  // namespace varnoke::http
