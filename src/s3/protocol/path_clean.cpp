/*
 * Normalizes an S3 request path by splitting on "/", dropping empty and "." segments, letting ".."
 * pop one kept segment, and rejoining; it returns nothing when the result equals the input.
 */
#include "s3/protocol/path_clean.h"

#include <vector>

namespace varnoke::s3 {

std::optional<std::string> cleanS3Path(std::string_view path) {
  // Keep the segments that survive; ".." drops the last one. Segments are views into `path`.
  std::vector<std::string_view> segments;
  size_t pos = 0;
  // Using <= gives one extra pass for the final segment; pos then passes the end and the loop
  // stops.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = end + 1;
  }

  std::string cleaned;
  cleaned.reserve(path.size() + 1);
  for (std::string_view segment : segments) {
    cleaned += '/';
    cleaned += segment;
  }
  // For example, "/a/./b/" becomes "/a/b/". The empty() check comes first, so back() is never
  // called on an empty path.
  if (cleaned.empty() || (path.back() == '/')) cleaned += '/';
  if (cleaned == path) return std::nullopt;
  return cleaned;
}

}  // namespace varnoke::s3
