/*
 * Tests uploadKeyOf, which joins a folder prefix and a file name into an object key, and gives no
 * key when either part is malformed.
 */
#include "panel/upload_target.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace varnoke::panel {
namespace {

TEST(UploadTarget, JoinsAFolderAndAFileNameOnlyWhenBothAreSound) {
  std::string deep;  // five folders of 200 bytes: 1005 bytes
  for (int i = 0; i < 5; i++) deep += std::string(200, 'a') + "/";
  struct Case {
    std::string prefix;
    std::string name;
    std::optional<std::string> key;
  };
  // A prefix must be empty or end in "/", with no empty, "." or ".." segment and no NUL byte; a
  // name must be non-empty, not "..", and hold no "/".
  const Case cases[] = {
      {"", "a.txt", "a.txt"},
      {"photos/", "a.txt", "photos/a.txt"},
      {"a/b c/", "d.txt", "a/b c/d.txt"},
      {"photos", "a.txt", std::nullopt},    // no "/" at the end
      {"/photos/", "a.txt", std::nullopt},  // an empty first segment
      {"a//", "x", std::nullopt},
      {"../", "x", std::nullopt},
      {"a/./", "x", std::nullopt},
      {"a/../", "x", std::nullopt},
      {"/", "x", std::nullopt},
      {std::string("a\0b/", 4), "x", std::nullopt},
      {"a/", "", std::nullopt},
      {"a/", "..", std::nullopt},
      {"a/", "b/c", std::nullopt},
      {deep, std::string(19, 'b'), deep + std::string(19, 'b')},  // 1024 bytes
      {deep, std::string(20, 'b'), std::nullopt},                 // 1025 bytes
  };
  // The last two cases fix the length limit on the joined key at 1024 bytes inclusive.
  for (const Case& c : cases) {
    EXPECT_EQ(uploadKeyOf(c.prefix, c.name), c.key) << c.prefix << " + " << c.name;
  }
}

}  // namespace
}  // namespace varnoke::panel
