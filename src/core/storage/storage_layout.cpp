/*
 * Builds the paths of buckets, objects and staging directories from request names. It returns
 * nothing for any name that could leave its directory, and objectPath builds on bucketPath.
 */
#include "core/storage/storage_layout.h"

#include "core/path.h"

namespace varnoke {

bool isSafeEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= kMaxNameBytes &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> bucketPath(std::string_view root, std::string_view bucket) {
  // Refusing kStagingDirName keeps a bucket called ".tmp" away from the staging files.
  if (!isSafeEntryName(bucket) || bucket == kStagingDirName) return std::nullopt;
  return joinPath({root, bucket});
}

std::optional<std::string> objectPath(std::string_view root, std::string_view bucket,
                                      std::string_view key) {
  std::optional<std::string> bucketDir = bucketPath(root, bucket);
  if (!bucketDir) return std::nullopt;
  if (key.find('\0') != std::string_view::npos) return std::nullopt;
  // Checks each '/'-separated segment, empty ones included. Example: for "a/b", "a" ends at 1, "b"
  // ends at 3, and pos 4 ends the loop.
  for (size_t pos = 0; pos <= key.size();) {
    size_t end = key.find('/', pos);
    if (end == std::string_view::npos) end = key.size();
    if (end - pos > kMaxNameBytes) return std::nullopt;
    pos = end + 1;
  }
  std::string full = joinPath({*bucketDir, key});
  // Compare against the directory plus "/": "photos-evil" shares the prefix "photos" but is
  // a sibling, not a child.
  std::string prefix = *bucketDir;
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  // The path must be strictly longer than the prefix, so a key that cleans to the bucket itself
  // ("" or "..") or above it is refused.
  if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  return full;
}

std::string stagingRoot(std::string_view root) { return joinPath({root, kStagingDirName}); }

std::optional<std::string> stagingPath(std::string_view root, std::string_view uploadId) {
  if (!isSafeEntryName(uploadId)) return std::nullopt;
  return joinPath({root, kStagingDirName, uploadId});
}

}  // namespace varnoke
