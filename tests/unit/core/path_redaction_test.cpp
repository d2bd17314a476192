/*
 * Checks that redactAbsolutePaths replaces each absolute path in a message with .../ plus its last
 * element. Relative paths, object keys and fractions are left as they are.
 */
#include "core/path_redaction.h"

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(PathRedaction, AbsolutePathsKeepOnlyTheirLastElement) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // A path ends at a blank or at punctuation such as a parenthesis, semicolon or quote. A path
  // with a trailing slash, or the root alone, becomes ... with no element.
  const Case kCases[] = {
      {"open /home/alice/.varnoke/s3/b/k.txt: Permission denied",
       "open .../k.txt: Permission denied"},
      {"/srv/u/.tmp is a symbolic link not owned by root",
       ".../.tmp is a symbolic link not owned by root"},
      {"rename /a/b/c /a/b/d: File exists", "rename .../c .../d: File exists"},
      {"mkdir /srv/data/: No space left on device", "mkdir ...: No space left on device"},
      {"stat \"/srv/x y/z\" failed", "stat \".../x y/z\" failed"},  // up to the blank
      {"failed (/srv/a/b), again", "failed (.../b), again"},
      {"path=/srv/a;", "path=.../a;"},
      {"database is locked", "database is locked"},
      {"a/b/c is relative", "a/b/c is relative"},
      {"key photos/2024/a.jpg conflicts", "key photos/2024/a.jpg conflicts"},
      {"1/2 done", "1/2 done"},
      {"/", "..."},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(redactAbsolutePaths(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace varnoke
