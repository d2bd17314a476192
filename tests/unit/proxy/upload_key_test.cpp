#include "proxy/upload_key.h"

#include <gtest/gtest.h>

namespace varnoke::proxy {
namespace {

TEST(UploadKey, FolderAndName) {
  struct Case {
    std::string_view path, name;
    bool local;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "a.jpg", true, "a.jpg"},
      {"", "a.jpg", false, "a.jpg"},
      {"/", "a.jpg", true, "a.jpg"},
      {"/photos/2024/", "a.jpg", true, "photos/2024/a.jpg"},
      {"/photos/2024/", "a.jpg", false, "photos/2024/a.jpg"},
      {"//a//b//", "c", true, "a/b/c"},
      {"a//b", "c", false, "a//b/c"},
      {"a/./b/../c", "d", true, "a/c/d"},
      {"a/./b/../c", "d", false, "a/./b/../c/d"},
      // Without a folder the name stays as it is; the on-disk confinement judges it.
      {"", "x/../../y", true, "x/../../y"},
      // A folder that climbs out keeps its ".." so that confinement refuses it.
      {"../..", "y", true, "../../y"},
      {"a", "../../y", true, "../y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uploadKey(c.path, c.name, c.local), c.want)
        << c.path << " + " << c.name << (c.local ? " local" : " remote");
  }
}

TEST(UploadKey, FolderTrimsEverySlash) {
  EXPECT_EQ(uploadFolderOf("///a/b///"), "a/b");
  EXPECT_EQ(uploadFolderOf("////"), "");
  EXPECT_EQ(uploadFolderOf("a"), "a");
}

}  // namespace
}  // namespace varnoke::proxy
