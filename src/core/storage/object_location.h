// Where one object of one user lives on disk: the storage layout's confinement rule applied to
// a bucket and key, and the pieces the confined opens and the object write need (the parent
// directory below the root, the last name, the path that names the object's lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

// True for a key ending in "/": a folder marker, stored as a directory.
bool isFolderKey(std::string_view key);

// Where a key lands inside its bucket below a storage root, by the layout's confinement rule
// (objectPath): the one place that turns a bucket and key into the names the confined opens
// and the key locks use.
struct KeyInBucket {
  std::string path;       // root/bucket/key cleaned: the file and the name of its lock
  std::string inBucket;   // the cleaned key, relative to the bucket ("a/b/name")
  std::string parentRel;  // the parent directory relative to the root ("bucket/a/b")
  std::string name;       // last segment

  // The file relative to the root ("bucket/a/b/name"), for openFileBeneath.
  std::string rel() const { return parentRel + "/" + name; }
};

// Nothing when the confinement rule refuses the bucket or the key, or the key cleans to the
// bucket directory itself. The key is cleaned ("a/./b" is "a/b"); locateObject below also
// refuses keys that are not in canonical form.
std::optional<KeyInBucket> keyInBucket(std::string_view root, std::string_view bucket,
                                       std::string_view key);

struct ObjectLocation {
  std::string root;  // the user's storage root, cleaned
  std::string bucket;
  std::string key;        // as the request names it (row key)
  std::string path;       // root/bucket/key cleaned: the file (or folder) and the lock name
  std::string parentRel;  // the parent directory relative to root ("photos/a/b")
  std::string name;       // last segment of path
  bool folder = false;    // key ends in "/"

  // The file relative to root ("photos/a/b/name"), for openFileBeneath.
  std::string rel() const { return parentRel + "/" + name; }
};

// Resolves bucket and key for the storage root `root`. Nothing when the confinement rule
// refuses them, or when the key is not in canonical form (an empty, "." or ".." segment other
// than the trailing "/" of a folder marker), so that a file is never reached under a name
// that differs from its row's key.
std::optional<ObjectLocation> locateObject(std::string_view root, std::string_view bucket,
                                           std::string_view key);

}  // namespace varnoke
