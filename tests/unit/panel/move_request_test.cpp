/*
 * Checks moveRequestOf, which turns the from, to, replace and optional limit fields of a move into
 * a request or an error message. Also checks movedKeyOf, which maps each key under the old place
 * to its key under the new one.
 */
#include "panel/move_request.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace varnoke::panel {
namespace {

TEST(MoveRequest, ReadsWhatMovesWhereOrSaysWhatIsWrong) {
  struct Case {
    std::string from, to, replace;
    std::optional<std::string> limit;
    std::string error;  // empty: accepted
    bool folder = false;
    bool replaceOn = false;
    int64_t wantLimit = kMaxMoveBatch;
  };
  // A trailing slash marks a folder, and both ends must agree. A folder may not move onto or into
  // itself. replace accepts 1, true, 0, false or empty, and anything else is an error. limit
  // defaults to kMaxMoveBatch, while 0, 10001, 5x and an empty string are refused.
  const Case cases[] = {
      {"a.txt", "b.txt", "", std::nullopt, "", false, false, kMaxMoveBatch},
      {"a/", "b/c/", "1", "200", "", true, true, 200},
      {"a/", "b/", "true", std::nullopt, "", true, true, kMaxMoveBatch},
      {"a/", "b/", "0", std::nullopt, "", true, false, kMaxMoveBatch},
      {"a/", "b/", "false", std::nullopt, "", true, false, kMaxMoveBatch},
      {"", "b", "", std::nullopt, "from and to required"},
      {"a", "", "", std::nullopt, "from and to required"},
      {"a.txt", "b/", "", std::nullopt, "A file moves to a file name"},
      {"a/", "b", "", std::nullopt, "A file moves to a file name"},
      {"a/", "a/", "", std::nullopt, "The new place is the old one"},
      {"a/", "a/b/", "", std::nullopt, "A folder cannot move into itself"},
      {"a", "b", "yes", std::nullopt, "replace must be 1 or 0"},
      {"a", "b", "", "0", "limit must be a whole number"},
      {"a", "b", "", "10001", "limit must be a whole number"},
      {"a", "b", "", "5x", "limit must be a whole number"},
      {"a", "b", "", "", "limit must be a whole number"},
  };
  for (const Case& c : cases) {
    // A null pointer means no limit field at all, which differs from an empty one: the empty one
    // is an error.
    auto got = moveRequestOf(c.from, c.to, c.replace, c.limit ? &*c.limit : nullptr);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.from << " -> " << c.to;
      // Only the start of the message is compared, so the message may add detail after it.
      EXPECT_TRUE(got.error().message.starts_with(c.error)) << got.error().message;
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->folder, c.folder) << c.from;
    EXPECT_EQ(got->replace, c.replaceOn) << c.from;
    EXPECT_EQ(got->limit, c.wantLimit) << c.from;
  }
}

TEST(MoveRequest, KeysBelowAFolderKeepTheirPathBelowTheNewFolder) {
  auto folder = moveRequestOf("photos/2024/", "archive/", "", nullptr);
  ASSERT_TRUE(folder);
  // The folder key itself maps to the new folder, and deeper keys keep the part below
  // photos/2024/, so photos/2024/a/b.jpg becomes archive/a/b.jpg.
  EXPECT_EQ(movedKeyOf(*folder, "photos/2024/"), "archive/");
  EXPECT_EQ(movedKeyOf(*folder, "photos/2024/a/b.jpg"), "archive/a/b.jpg");
  auto file = moveRequestOf("a/old.txt", "b/new.txt", "", nullptr);
  ASSERT_TRUE(file);
  EXPECT_EQ(movedKeyOf(*file, "a/old.txt"), "b/new.txt");
}

}  // namespace
}  // namespace varnoke::panel
