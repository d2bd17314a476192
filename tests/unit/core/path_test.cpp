/*
 * Tests lexical path cleaning and joining against tables of inputs, then runs makeDirs in a
 * temporary directory, checking the modes it creates and the errno it reports when a file is in
 * the way.
 */
#include "core/path.h"

#include <fstream>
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
  // A leading .. is kept for relative paths but dropped at the root, so /../../x cleans to /x. An
  // empty path cleans to ., and a name of three dots is ordinary.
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
  // A later piece's leading slash does not restart the path at the root; the result is cleaned
  // after joining.
  EXPECT_EQ(joinPath({"/srv/", "/x/"}), "/srv/x");
  EXPECT_EQ(joinPath({"a", "b/../c"}), "a/c");
  EXPECT_EQ(joinPath({"a", ".."}), ".");
  // Only empty pieces give an empty result rather than ., unlike cleanPath of an empty path.
  EXPECT_EQ(joinPath({"", ""}), "");
  EXPECT_EQ(joinPath({"", "/x"}), "/x");
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Keeps only the permission bits, and returns 0 when stat fails, so a missing path never matches
  // a mode checked below.
  return st.st_mode & 07777;
}

TEST(MakeDirs, CreatesMissingParentsAndLeavesExistingOnes) {
  testing::TempDir tmp;
  // A umask of 022 leaves 0755 and 0700 unchanged, so the modes checked below are the ones
  // requested.
  mode_t oldMask = ::umask(022);
  ASSERT_TRUE(makeDirs(tmp.sub("keep"), 0755));
  ASSERT_TRUE(makeDirs(tmp.sub("keep/a/b//c/"), 0700));
  EXPECT_EQ(modeOf(tmp.sub("keep")), 0755u);  // existing directory untouched
  EXPECT_EQ(modeOf(tmp.sub("keep/a")), 0700u);
  EXPECT_EQ(modeOf(tmp.sub("keep/a/b/c")), 0700u);
  EXPECT_TRUE(makeDirs(tmp.sub("keep/a/b/c"), 0700));  // already there

  std::ofstream(tmp.sub("file")) << "x";
  // A regular file as a parent, or as the directory itself, fails with ENOTDIR.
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
