/*
 * Checks cleanS3Path, which returns nullopt for a path that is already clean and otherwise the
 * cleaned path. Cleaning collapses repeated slashes, resolves '.' and '..', and stops '..' at the
 * root. It adds a missing leading slash and keeps a trailing slash unless the last segment was '.'
 * or '..'. Segments such as '...', '.a' and 'a..b' are ordinary names.
 */
#include "s3/protocol/path_clean.h"

#include <gtest/gtest.h>

namespace varnoke::s3 {
namespace {

TEST(CleanS3Path, LeavesCleanPathsAlone) {
  const char* kClean[] = {
      "/",           "/photos",    "/photos/",     "/photos/a.jpg",  "/photos/dir/",
      "/photos/...", "/photos/.a", "/photos/a..b", "/photos/a b/%2F"};
  for (const char* path : kClean) EXPECT_EQ(cleanS3Path(path), std::nullopt) << path;
}

TEST(CleanS3Path, CleansAndKeepsTrailingSlash) {
  struct Case {
    const char* path;
    const char* cleaned;
  };
  const Case kCases[] = {
      {"/photos//a.jpg", "/photos/a.jpg"},
      {"//photos", "/photos"},
      {"//", "/"},
      {"/photos/./a.jpg", "/photos/a.jpg"},
      {"/photos/dir/../a.jpg", "/photos/a.jpg"},
      {"/photos/..", "/"},
      {"/photos/../", "/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/photos/dir/.", "/photos/dir"},
      {"/photos/dir/./", "/photos/dir/"},
      {"/photos/dir//", "/photos/dir/"},
      {"/photos/a/b/../../c/", "/photos/c/"},
      {"/.", "/"},
      {"", "/"},
      {"photos/a", "/photos/a"},
  };
  for (const Case& c : kCases) {
    std::optional<std::string> cleaned = cleanS3Path(c.path);
    ASSERT_TRUE(cleaned.has_value()) << c.path;
    EXPECT_EQ(*cleaned, c.cleaned) << c.path;
    // Cleaning is idempotent: the output of one pass must itself be reported as clean.
    EXPECT_EQ(cleanS3Path(*cleaned), std::nullopt) << "cleaning twice: " << c.path;
  }
}

}  // namespace
}  // namespace varnoke::s3
