/*
 * Quotes only when needed, so quoting twice changes nothing: abc becomes "abc", and "abc" stays as
 * it is.
 */
#include "s3/protocol/etag.h"

namespace varnoke::s3 {

std::string quoteEtag(std::string_view tag) {
  if (!tag.empty() && tag.front() == '"') return std::string(tag);
  std::string quoted;
  quoted.reserve(tag.size() + 2);
  quoted += '"';
  quoted += tag;
  quoted += '"';
  return quoted;
}

}  // namespace varnoke::s3
