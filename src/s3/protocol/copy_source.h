// The source of a server-side copy: the x-amz-copy-source header (bucket, key and an optional
// version id) and the x-amz-copy-source-range header of a part copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "s3/s3_error.h"

namespace varnoke::s3 {

struct CopySource {
  std::string bucket;
  std::string key;
  std::string versionId;  // empty when the header names none
};

// Reads `header` as a URL path with an optional query: the path up to the first "?" is
// percent-decoded ("+" stays "+"), an optional leading "/" is dropped, and the rest splits at
// its first "/" into bucket and key, the key keeping any further "/" ("photos/dir/a.jpg" and
// "/photos/dir/a.jpg" both give bucket "photos", key "dir/a.jpg"; an encoded "%2F" splits the
// same way). The version id is the first `versionId` parameter of the query (form-decoded; a
// parameter with a bad escape is ignored). A "#" has no special meaning: it belongs to the key.
// Errors, in this order: a malformed %XX escape in the path or a control character anywhere:
// 400 InvalidArgument; an empty bucket: 400 InvalidBucketName; an empty key: 404 NoSuchKey.
S3Result<CopySource> parseCopySource(std::string_view header);

// An inclusive byte range of the copy source, zero-based.
struct CopySourceRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t length() const { return last - first + 1; }
};

// Reads "bytes=first-last" (decimal digits only, both given, first <= last). Anything else:
// 400 InvalidArgument. Whether the range lies within the source object is the caller's check.
S3Result<CopySourceRange> parseCopySourceRange(std::string_view header);

}  // namespace varnoke::s3
