/*
 * Runs table-driven checks on the two ways a bucket and key become a place under a storage root.
 * locateObject takes only canonical keys and splits them into the root, a parent directory
 * relative to the root, a final name and a folder flag. keyInBucket first cleans the key
 * lexically. It refuses only a key that leaves the bucket or lands on it. A last check ties
 * objectKeyLock to the text of the path, not to one string object.
 */
#include "core/storage/object_location.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/storage/object_key_lock.h"

namespace varnoke {
namespace {

TEST(LocateObject, CanonicalKeysOnly) {
  // One segment of 256 bytes, which the table below expects to be refused.
  const std::string longSegment(256, 'k');
  struct Case {
    const char* name;
    const char* bucket;
    const char* key;
    std::optional<std::string> parentRel;  // nullopt: refused
    const char* fileName;
    bool folder;
  };
  // A key ending in a slash names a folder: its last segment becomes the name, so "x/y/" gives
  // parent "b/x", name "y" and folder true.
  const Case kCases[] = {
      {"top-level key", "b", "a.txt", "b", "a.txt", false},
      {"nested key", "b", "x/y/a.txt", "b/x/y", "a.txt", false},
      {"folder marker", "b", "x/y/", "b/x", "y", true},
      {"odd characters", "b", "sp ace/+%☁.txt", "b/sp ace", "+%☁.txt", false},
      {"dots inside a name", "b", "a..b/c.", "b/a..b", "c.", false},
      {"empty key", "b", "", std::nullopt, "", false},
      {"only a slash", "b", "/", std::nullopt, "", false},
      {"leading slash", "b", "/a", std::nullopt, "", false},
      {"empty segment", "b", "a//b", std::nullopt, "", false},
      {"dot segment", "b", "a/./b", std::nullopt, "", false},
      {"climbing segment", "b", "a/../b", std::nullopt, "", false},
      {"climbing out", "b", "../x", std::nullopt, "", false},
      {"folder of dots", "b", "../", std::nullopt, "", false},
      {"staging area as bucket", ".tmp", "x", std::nullopt, "", false},
      {"bucket with slash", "a/b", "x", std::nullopt, "", false},
      {"segment too long", "b", longSegment.c_str(), std::nullopt, "", false},
  };
  for (const Case& c : kCases) {
    // The root is given with a trailing slash, and every accepted row expects it dropped from
    // loc->root.
    auto loc = locateObject("/srv/alice/", c.bucket, c.key);
    ASSERT_EQ(loc.has_value(), c.parentRel.has_value()) << c.name;
    // Refused rows stop here; the remaining checks need a location.
    if (!loc) continue;
    EXPECT_EQ(loc->root, "/srv/alice") << c.name;
    EXPECT_EQ(loc->parentRel, *c.parentRel) << c.name;
    EXPECT_EQ(loc->name, c.fileName) << c.name;
    EXPECT_EQ(loc->folder, c.folder) << c.name;
    // The full path joins root, parent and name, e.g. "/srv/alice/b/x/y/a.txt" for the nested key.
    EXPECT_EQ(loc->path, "/srv/alice/" + *c.parentRel + "/" + c.fileName) << c.name;
    EXPECT_EQ(loc->key, c.key) << c.name;
  }
}

// The proxy's routes take keys as their callers write them: the key is cleaned, and only a
// key that leaves the bucket or names the bucket itself is refused.
TEST(KeyInBucket, CleansTheKeyAndKeepsItInsideTheBucket) {
  struct Case {
    const char* name;
    const char* key;
    std::optional<std::string> inBucket;  // nullopt: refused
    const char* parentRel;
    const char* fileName;
  };
  const Case kCases[] = {
      {"top-level key", "a.txt", "a.txt", "b", "a.txt"},
      {"nested key", "x/y/a.txt", "x/y/a.txt", "b/x/y", "a.txt"},
      {"leading slash", "/x/a", "x/a", "b/x", "a"},
      {"dot and empty segments", "x/.//y/a", "x/y/a", "b/x/y", "a"},
      {"climbing inside the bucket", "x/../a", "a", "b", "a"},
      {"folder marker", "x/y/", "x/y", "b/x", "y"},
      {"the bucket itself", "x/..", std::nullopt, "", ""},
      {"climbing out", "../c/a", std::nullopt, "", ""},
      {"empty key", "", std::nullopt, "", ""},
  };
  for (const Case& c : kCases) {
    auto place = keyInBucket("/srv/alice/", "b", c.key);
    ASSERT_EQ(place.has_value(), c.inBucket.has_value()) << c.name;
    if (!place) continue;
    EXPECT_EQ(place->inBucket, *c.inBucket) << c.name;
    EXPECT_EQ(place->parentRel, c.parentRel) << c.name;
    EXPECT_EQ(place->name, c.fileName) << c.name;
    // rel() is the bucket plus the cleaned key, e.g. "b/a" for "x/../a", and name and parent come
    // from the cleaned form too.
    EXPECT_EQ(place->rel(), "b/" + *c.inBucket) << c.name;
    EXPECT_EQ(place->path, "/srv/alice/b/" + *c.inBucket) << c.name;
  }
}

TEST(ObjectKeyLock, SamePathSameMutex) {
  // Two separately built strings with equal text must yield the same mutex address.
  EXPECT_EQ(&objectKeyLock("/r/b/a"), &objectKeyLock(std::string("/r/b/") + "a"));
}

}  // namespace
}  // namespace varnoke
