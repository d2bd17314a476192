// Canonical form of an S3 request path. A path with empty segments ("//") or "." and ".."
// segments is answered with a redirect to its cleaned form, so no such segment ever reaches
// routing or storage.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnoke::s3 {

// Nullopt when `path` is already clean: it begins with "/", has no empty segment and no "."
// or ".." segment (a trailing "/" is allowed). Otherwise the cleaned path: a leading "/" added
// when missing, "//" collapsed, "." removed, ".." taking away the segment before it (never
// climbing above "/"), and the trailing "/" kept when the input had one (the empty path
// cleans to "/"). The query is not part of `path`; the caller keeps it for the redirect.
std::optional<std::string> cleanS3Path(std::string_view path);

}  // namespace varnoke::s3
