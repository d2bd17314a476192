// Media types by file-name extension: a built-in table of common types, extended by the
// system's MIME database (/etc/mime.types) where one is installed.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace varnoke::http {

// A lookup table from extensions (with the leading ".") to media types. Immutable once
// built, so one table may be shared by any number of threads.
class MimeTable {
 public:
  // The built-in types alone.
  MimeTable();

  // Adds the entries of a mime.types text ("type ext1 ext2 ...", "#" comments) for extensions
  // the built-in table does not have; the built-in entries stay. Text types without a charset
  // parameter get "; charset=utf-8".
  void addMimeTypesText(std::string_view text);

  // The media type of an extension such as ".png": an exact-case match first, then a
  // lower-case match. Empty when unknown.
  std::string lookup(std::string_view extension) const;

 private:
  void add(std::string extension, std::string type);

  std::unordered_map<std::string, std::string> exact_;
  std::unordered_map<std::string, std::string> lower_;
};

// The extension of a file name or key: its tail from the last "." after the last "/",
// including the "."; empty when there is none.
std::string_view fileExtension(std::string_view fileName);

// The media type for a file name's extension from the process-wide table (built-in types
// plus /etc/mime.types, read once on first use). Empty when unknown.
std::string mimeTypeFor(std::string_view fileName);

}  // namespace varnoke::http
