/*
 * Checks that removeTreeAt deletes a named entry below an open directory without following links
 * out of it, whether that entry is a tree, a link or nothing. It also checks that
 * removeTreeContents empties a directory while keeping it.
 */
#include "core/storage/remove_tree.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnoke {
namespace {

using testing::writeFile;

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.sub("tree/a/b/c"));
  std::filesystem::create_directories(tmp.sub("outside/keep"));
  writeFile(tmp.sub("outside/keep/file"), "keep");
  writeFile(tmp.sub("tree/a/b/c/file"), "x");
  writeFile(tmp.sub("tree/top"), "x");
  ASSERT_EQ(::symlink(tmp.sub("outside").c_str(), tmp.sub("tree/a/link").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("outside/keep/file").c_str(), tmp.sub("tree/a/b/flink").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("outside").c_str(), tmp.sub("toplink").c_str()), 0);
  // A FIFO sits among the files; it must go like any other non-directory entry.
  ASSERT_EQ(::mkfifo(tmp.sub("tree/a/fifo").c_str(), 0600), 0);

  UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(dir);
  struct Case {
    const char* name;
    const char* entry;
  };
  const Case kCases[] = {
      {"a tree with links, a FIFO and files", "tree"},
      {"a link as the entry itself", "toplink"},
      {"a missing entry", "none"},
  };
  // A missing entry counts as success, so removal can be repeated.
  for (const Case& c : kCases) {
    EXPECT_TRUE(removeTreeAt(dir.get(), c.entry)) << c.name;
    // symlink_status looks at the entry itself, so a link left behind would be seen rather than
    // followed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp.sub(c.entry))))
        << c.name;
  }
  std::ifstream kept(tmp.sub("outside/keep/file"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

  std::filesystem::create_directories(tmp.sub("outside/more/deep"));
  UniqueFd outside(::open(tmp.sub("outside").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(removeTreeContents(outside.get()));
  // is_empty needs the directory to exist, so this also shows the directory itself was kept.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.sub("outside")));
}

}  // namespace
}  // namespace varnoke
