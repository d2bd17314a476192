// Failure texts of the file system name the paths on disk ("open /home/alice/.varnoke/s3/b/k:
// Permission denied"). Where such a text reaches a client, the storage layout of the machine
// stays out of it.
#pragma once

#include <string>
#include <string_view>

namespace varnoke {

// `text` with every absolute path replaced by ".../" and its last element: an absolute path
// is a "/" at the start of the text or after a blank, quote, "(", "[", "=" or ",", up to the
// next blank or quote; ":", ",", ";" and ")" at its end stay after it. A path that ends in
// "/" shows as "...". Nothing else changes.
std::string redactAbsolutePaths(std::string_view text);

}  // namespace varnoke
