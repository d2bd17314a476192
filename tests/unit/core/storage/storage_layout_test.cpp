#include "core/storage/storage_layout.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace varnoke {
namespace {

TEST(CleanPath, ResolvesLexically) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case kCases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"abc", "abc"},
      {"abc/def/", "abc/def"},
      {"/", "/"},
      {"//", "/"},
      {"/abc/", "/abc"},
      {"//abc", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"../../abc", "../../abc"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/../../././../def", "../../def"},
      {"a/.../b", "a/.../b"},
  };
  for (const Case& c : kCases) EXPECT_EQ(cleanPath(c.in), c.out) << "input: " << c.in;
}

TEST(JoinPath, SkipsEmptyPiecesAndCleans) {
  EXPECT_EQ(joinPath({"/home", "alice", ".varnoke", "s3"}), "/home/alice/.varnoke/s3");
  EXPECT_EQ(joinPath({"/home", "", ".varnoke", "s3"}), "/home/.varnoke/s3");
  EXPECT_EQ(joinPath({"/srv/", "/x/"}), "/srv/x");
  EXPECT_EQ(joinPath({"a", "b/../c"}), "a/c");
  EXPECT_EQ(joinPath({"a", ".."}), ".");
  EXPECT_EQ(joinPath({"", ""}), "");
  EXPECT_EQ(joinPath({"", "/x"}), "/x");
}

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
  EXPECT_FALSE(bucketPath("/srv/u", ".tmp"));
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(MakeDirs, CreatesMissingParentsAndLeavesExistingOnes) {
  testing::TempDir tmp;
  mode_t oldMask = ::umask(022);
  ASSERT_TRUE(makeDirs(tmp.sub("keep"), 0755));
  ASSERT_TRUE(makeDirs(tmp.sub("keep/a/b//c/"), 0700));
  EXPECT_EQ(modeOf(tmp.sub("keep")), 0755u);  // existing directory untouched
  EXPECT_EQ(modeOf(tmp.sub("keep/a")), 0700u);
  EXPECT_EQ(modeOf(tmp.sub("keep/a/b/c")), 0700u);
  EXPECT_TRUE(makeDirs(tmp.sub("keep/a/b/c"), 0700));  // already there

  std::ofstream(tmp.sub("file")) << "x";
  Status blocked = makeDirs(tmp.sub("file/sub"), 0700);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().sysErrno, ENOTDIR);
  Status isFile = makeDirs(tmp.sub("file"), 0700);
  ASSERT_FALSE(isFile);
  EXPECT_EQ(isFile.error().sysErrno, ENOTDIR);
  ::umask(oldMask);
}

}  // namespace
}  // namespace varnoke
