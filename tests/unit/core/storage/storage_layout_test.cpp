/*
 * Checks the path builders for a user's storage root. objectPath resolves a key lexically under
 * its bucket and accepts the result only if it ends strictly inside that bucket. Absolute keys,
 * repeated slashes and inner dot-dots are cleaned rather than refused. bucketPath and stagingPath
 * accept only a single plain name, as a direct child of the root or of its .tmp area.
 */
#include "core/storage/storage_layout.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace varnoke {
namespace {

// Lengths on either side of a 255-byte name limit: 300 is refused and 255 accepted wherever a
// single segment or id is checked.
const std::string k300(300, 'a');
const std::string k255(255, 'b');

TEST(Confinement, ObjectPathStaysStrictlyInsideBucket) {
  struct Case {
    const char* name;
    std::string bucket;
    std::string key;
    std::optional<std::string> path;
  };
  const std::string d = "/srv/u/photos";
  // A climb is allowed only when it comes back into the same bucket. "../photos/x" becomes d +
  // "/x", while "../photos-evil/x" is refused although its text starts with the bucket name. A key
  // resolving to the bucket itself is refused.
  const Case kCases[] = {
      {"plain key", "photos", "a/b/c.txt", d + "/a/b/c.txt"},
      {"absolute key joins under the bucket", "photos", "/etc/passwd", d + "/etc/passwd"},
      {"inner dot-dot resolved inside", "photos", "a/../b", d + "/b"},
      {"repeated slashes", "photos", "a//b/", d + "/a/b"},
      {"back into the same bucket", "photos", "../photos/x", d + "/x"},
      {"encoded dots are a plain name", "photos", "%2e%2e", d + "/%2e%2e"},
      {"255-byte segment", "photos", k255, d + "/" + k255},
      {"dot-dot", "photos", "..", std::nullopt},
      {"decoded %2e%2e/%2e%2e", "photos", "../..", std::nullopt},
      {"climbs to sibling", "photos", "../x", std::nullopt},
      {"climbs out via inner", "photos", "a/../../x", std::nullopt},
      {"climbs to /etc", "photos", "../../etc/passwd", std::nullopt},
      {"sibling prefix", "photos", "../photos-evil/x", std::nullopt},
      {"equals bucket dir", "photos", "a/..", std::nullopt},
      {"empty key", "photos", "", std::nullopt},
      {"dot key", "photos", ".", std::nullopt},
      {"slash key", "photos", "/", std::nullopt},
      {"NUL in key", "photos", std::string("a\0b", 3), std::nullopt},
      {"300-byte segment", "photos", "dir/" + k300 + "/x", std::nullopt},
      {"bucket dot", ".", "x", std::nullopt},
      {"bucket dot-dot", "..", "x", std::nullopt},
      {"bucket with slash", "a/b", "x", std::nullopt},
      {"empty bucket", "", "x", std::nullopt},
      {"staging dir as bucket", ".tmp", "x", std::nullopt},
      {"NUL in bucket", std::string("ph\0tos", 6), "x", std::nullopt},
      {"300-byte bucket", k300, "x", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(objectPath("/srv/u", c.bucket, c.key), c.path) << c.name;
    // A trailing slash on the root changes nothing.
    EXPECT_EQ(objectPath("/srv/u/", c.bucket, c.key), c.path) << c.name << " (root with /)";
  }
}

TEST(Confinement, BucketAndStagingPathsAreDirectChildren) {
  struct Case {
    const char* name;
    std::string id;
    bool allowed;
  };
  const Case kCases[] = {
      {"plain", "photos", true},
      {"dots inside", "a.b..c", true},
      {"255 bytes", k255, true},
      {"empty", "", false},
      {"dot", ".", false},
      {"dot-dot", "..", false},
      {"slash", "a/b", false},
      {"leading slash", "/x", false},
      {"NUL", std::string("a\0", 2), false},
      {"300 bytes", k300, false},
  };
  for (const Case& c : kCases) {
    // The same id is checked for both builders, which must agree on what they accept.
    std::optional<std::string> bucket = bucketPath("/srv/u", c.id);
    std::optional<std::string> staging = stagingPath("/srv/u", c.id);
    ASSERT_EQ(bucket.has_value(), c.allowed) << c.name;
    ASSERT_EQ(staging.has_value(), c.allowed) << c.name;
    if (c.allowed) {
      EXPECT_EQ(*bucket, "/srv/u/" + c.id) << c.name;
      EXPECT_EQ(*staging, "/srv/u/.tmp/" + c.id) << c.name;
    }
  }
  EXPECT_EQ(stagingRoot("/srv/u/"), "/srv/u/.tmp");
  // ".tmp" passes the plain-name rules but is refused as a bucket, so no bucket can take the
  // staging area's place.
  EXPECT_FALSE(bucketPath("/srv/u", ".tmp"));
}

}  // namespace
}  // namespace varnoke
