/*
 * locateObject checks the key's form, then relies on keyInBucket. keyInBucket takes the confined
 * path from objectPath and splits it, by the length of the bucket directory, into the key within
 * the bucket, its last name and its parent below the root.
 */
#include "core/storage/object_location.h"

#include "core/path.h"
#include "core/storage/storage_layout.h"

namespace varnoke {

bool isFolderKey(std::string_view key) { return !key.empty() && key.back() == '/'; }

std::optional<KeyInBucket> keyInBucket(std::string_view root, std::string_view bucket,
                                       std::string_view key) {
  std::optional<std::string> path = objectPath(root, bucket, key);
  if (!path) return std::nullopt;
  // objectPath gives root/bucket/cleaned-key, the root cleaned; the bucket directory's length
  // is that of the same join without a key.
  std::optional<std::string> bucketDir = bucketPath(root, bucket);
  std::string bucketClean = bucketDir ? joinPath({*bucketDir}) : std::string();
  // Refused when the path does not start with the bucket directory or has nothing after its slash,
  // as when the key cleans to the bucket itself. With a bucket directory "/s/b" and path
  // "/s/b/a/x" for bucket "b", inBucket is "a/x", name "x" and parentRel "b/a".
  if (bucketClean.empty() || path->size() <= bucketClean.size() + 1 ||
      path->compare(0, bucketClean.size(), bucketClean) != 0) {
    return std::nullopt;
  }
  KeyInBucket place;
  place.inBucket = path->substr(bucketClean.size() + 1);
  place.path = std::move(*path);
  const size_t slash = place.inBucket.rfind('/');
  place.name = slash == std::string::npos ? place.inBucket : place.inBucket.substr(slash + 1);
  place.parentRel = std::string(bucket);
  if (slash != std::string::npos) place.parentRel += "/" + place.inBucket.substr(0, slash);
  return place;
}

std::optional<ObjectLocation> locateObject(std::string_view root, std::string_view bucket,
                                           std::string_view key) {
  const bool folder = isFolderKey(key);
  // The trailing slash of a folder marker is set aside; a key of only "/" leaves nothing and is
  // refused.
  std::string_view body = folder ? key.substr(0, key.size() - 1) : key;
  if (body.empty()) return std::nullopt;
  // pos may reach body.size(), so an empty last segment, as in the folder key "a//", is checked
  // too.
  for (size_t pos = 0; pos <= body.size();) {
    size_t end = body.find('/', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view segment = body.substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    pos = end + 1;
  }
  // A canonical key cleans to itself, so the place's names are the key's own.
  std::optional<KeyInBucket> place = keyInBucket(root, bucket, body);
  if (!place) return std::nullopt;
  std::string cleanRoot = joinPath({root});
  if (cleanRoot.empty()) return std::nullopt;

  ObjectLocation loc;
  loc.root = std::move(cleanRoot);
  loc.bucket = std::string(bucket);
  // The key keeps its trailing slash, as the row names it.
  loc.key = std::string(key);
  loc.path = std::move(place->path);
  loc.name = std::move(place->name);
  loc.parentRel = std::move(place->parentRel);
  loc.folder = folder;
  return loc;
}

}  // namespace varnoke
