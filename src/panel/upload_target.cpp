/*
 * Checks an upload's folder and file name, then joins them into the object key.
 */
#include "panel/upload_target.h"

#include "core/storage/storage_layout.h"

namespace varnoke::panel {

std::optional<std::string> uploadKeyOf(std::string_view prefix, std::string_view fileName) {
  if (!isSafeEntryName(fileName)) return std::nullopt;
  // The length limit is checked on the joined size before any segment is walked.
  if (prefix.size() + fileName.size() > kMaxUploadKeyBytes) return std::nullopt;
  std::string_view rest = prefix;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;  // a prefix ends with "/"
    if (!isSafeEntryName(rest.substr(0, slash))) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
  std::string key(prefix);
  key += fileName;
  return key;
}

}  // namespace varnoke::panel
