// Where buckets, objects and multipart staging files live on disk, and the one confinement
// rule that keeps every name taken from a request inside the directory the layout gives it:
// bucket B of a storage root R is R/B, object K is R/B/K, upload I stages in R/.tmp/I.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

// Longest single path component the file systems we run on accept.
inline constexpr size_t kMaxNameBytes = 255;

// Name of the multipart staging directory directly under a storage root.
inline constexpr std::string_view kStagingDirName = ".tmp";

// True when `name` may be used as one directory entry made from outside input: not empty,
// not "." or "..", no "/" and no NUL, at most kMaxNameBytes bytes.
bool isSafeEntryName(std::string_view name);

// root/bucket, or nothing when the bucket name is not a safe entry name or names the
// staging directory (bucket files must never mix with staging files).
std::optional<std::string> bucketPath(std::string_view root, std::string_view bucket);

// root/bucket/key cleaned, or nothing when the bucket is refused, the key holds a NUL or a
// segment longer than kMaxNameBytes, or the cleaned path is not strictly inside the bucket
// directory. A leading "/" of the key is harmless: "/etc/passwd" lands under the bucket.
std::optional<std::string> objectPath(std::string_view root, std::string_view bucket,
                                      std::string_view key);

// root/.tmp, the directory holding the staging directories of multipart uploads.
std::string stagingRoot(std::string_view root);

// root/.tmp/uploadId, or nothing when the id is not a safe entry name.
std::optional<std::string> stagingPath(std::string_view root, std::string_view uploadId);

}  // namespace varnoke
