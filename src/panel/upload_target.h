// Where a panel upload lands: the folder the caller names (the form value `prefix`) and the
// file's own name. Pure text rules, checked before anything is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnoke::panel {

// Longest key an upload may make, as S3 limits keys (1024 bytes).
inline constexpr size_t kMaxUploadKeyBytes = 1024;

// The key of `fileName` uploaded into the folder `prefix`: prefix + fileName. The prefix is
// empty (the top of the bucket) or a folder: segments that are safe entry names, each followed
// by "/" ("photos/", "a/b/"). Nothing for any other prefix, a file name that is no safe entry
// name, or a key longer than kMaxUploadKeyBytes.
std::optional<std::string> uploadKeyOf(std::string_view prefix, std::string_view fileName);

}  // namespace varnoke::panel
