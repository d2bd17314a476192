#include "core/storage/storage_root.h"

#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/open_beneath.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnoke {
namespace {

// A uid that is not root, for links "made by a user".
constexpr uid_t kUserUid = 4242;

using testing::writeFile;

// Makes the link `path` -> `target`, owned by a user when `userOwned`.
void makeLink(const std::string& target, const std::string& path, bool userOwned) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  if (userOwned) {
    ASSERT_EQ(::lchown(path.c_str(), kUserUid, kUserUid), 0) << path;
  }
}

// The inode of the directory open at `fd`, to compare with the one expected.
ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Opens trees of real directories and links; the links a user could have made are owned by
// another uid, which needs root (the service runs as root).
class StorageRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links owned by another user";
    std::filesystem::create_directories(tmp_.sub("data/home/alice/.varnoke/s3"));
    std::filesystem::create_directories(tmp_.sub("outside"));
    std::filesystem::create_directories(tmp_.sub("plain/a/b"));
    writeFile(tmp_.sub("plain/file"), "f");
  }

  testing::TempDir tmp_;
};

TEST_F(StorageRootTest, FollowsOnlyRootOwnedLinks) {
  const std::string real = tmp_.sub("data/home/alice/.varnoke/s3");
  makeLink(tmp_.sub("data/home"), tmp_.sub("home"), false);  // administrator's, absolute
  makeLink("data/home", tmp_.sub("relhome"), false);         // administrator's, relative
  makeLink("relhome", tmp_.sub("chain"), false);             // administrator's, to another link
  makeLink("../../data/home/alice", tmp_.sub("plain/a/up"), false);       // relative, climbing
  makeLink(tmp_.sub("outside"), tmp_.sub("data/home/alice/evil"), true);  // alice's
  makeLink("evil", tmp_.sub("data/home/alice/rootlink"), false);          // root's, to alice's link
  makeLink(tmp_.sub("loop2"), tmp_.sub("loop1"), false);
  makeLink(tmp_.sub("loop1"), tmp_.sub("loop2"), false);
  makeLink(tmp_.sub("nowhere"), tmp_.sub("dangling"), false);
  makeLink(tmp_.sub("nowhere"), tmp_.sub("data/home/alice/userdangling"), true);

  struct Case {
    const char* name;
    std::string path;
    bool create;
    std::optional<std::string> opens;  // the directory expected; nullopt: refused
    int err;
  };
  const Case kCases[] = {
      {"plain directories", tmp_.sub("plain/a/b"), false, tmp_.sub("plain/a/b"), 0},
      {"cleaned lexically", tmp_.sub("plain/./a//x/../b/"), false, tmp_.sub("plain/a/b"), 0},
      {"root-owned link on the way", tmp_.sub("home/alice/.varnoke/s3"), false, real, 0},
      {"root-owned relative link", tmp_.sub("relhome/alice/.varnoke/s3"), false, real, 0},
      {"chain of root-owned links", tmp_.sub("chain/alice/.varnoke/s3"), false, real, 0},
      {"relative target climbing from the link's directory", tmp_.sub("plain/a/up/.varnoke"), false,
       tmp_.sub("data/home/alice/.varnoke"), 0},
      {"user-owned link as the root", tmp_.sub("data/home/alice/evil"), false, std::nullopt, ELOOP},
      {"user-owned link on the way", tmp_.sub("data/home/alice/evil/x"), true, std::nullopt, ELOOP},
      {"user-owned link behind a root-owned one", tmp_.sub("data/home/alice/rootlink"), false,
       std::nullopt, ELOOP},
      {"link loop", tmp_.sub("loop1/x"), false, std::nullopt, ELOOP},
      {"dangling root-owned link", tmp_.sub("dangling"), false, std::nullopt, ENOENT},
      {"dangling root-owned link is not created through", tmp_.sub("dangling/x"), true,
       std::nullopt, ENOENT},
      {"dangling user-owned link", tmp_.sub("data/home/alice/userdangling"), true, std::nullopt,
       ELOOP},
      {"file where a directory should be", tmp_.sub("plain/file/x"), true, std::nullopt, ENOTDIR},
      {"missing, not creating", tmp_.sub("plain/none"), false, std::nullopt, ENOENT},
      {"missing, creating", tmp_.sub("home/bob/.varnoke/s3"), true,
       tmp_.sub("data/home/bob/.varnoke/s3"), 0},
  };
  // Once with the one-call open for paths without links, once with the walk alone.
  for (const bool withOpenat2 : {true, false}) {
    SCOPED_TRACE(withOpenat2 ? "openat2" : "walk");
    if (!withOpenat2) disableOpenat2ForTesting();
    for (const Case& c : kCases) {
      auto root = StorageRoot::open(c.path, c.create);
      if (c.opens) {
        ASSERT_TRUE(root) << c.name << ": " << root.error().message;
        EXPECT_EQ(inodeOf(root->fd()), inodeOf(*c.opens)) << c.name;
      } else {
        ASSERT_FALSE(root) << c.name;
        EXPECT_EQ(root.error().sysErrno, c.err) << c.name << ": " << root.error().message;
        EXPECT_EQ(isRefusedLink(root.error()), c.err == ELOOP) << c.name;
      }
    }
    std::filesystem::remove_all(tmp_.sub("data/home/bob"));
  }
  restoreOpenat2ForTesting();
  // Nothing was made outside or through a link.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.sub("outside")));
  EXPECT_FALSE(std::filesystem::exists(tmp_.sub("nowhere")));
}

TEST_F(StorageRootTest, RefusalNamesTheLinkAndNewDirectoriesArePrivate) {
  makeLink(tmp_.sub("outside"), tmp_.sub("data/home/alice/.varnoke/s4"), true);
  auto refused = StorageRoot::open(tmp_.sub("data/home/alice/.varnoke/s4/x"), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            tmp_.sub("data/home/alice/.varnoke/s4") + " is a symbolic link not owned by root");

  auto made = StorageRoot::open(tmp_.sub("new/root"), true);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->path(), tmp_.sub("new/root"));
  struct stat st {};
  ASSERT_EQ(::stat(tmp_.sub("new/root").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StorageRootTest, StagingAreaByTheSameRules) {
  const std::string real = tmp_.sub("data/home/alice/.varnoke/s3");
  auto root = StorageRoot::open(real, false);
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->openStaging(false));
  auto made = root->openStaging(true);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(inodeOf(made->get()), inodeOf(real + "/.tmp"));

  // Alice swaps .tmp for a link of hers: refused, also when asked to create it.
  std::filesystem::remove(real + "/.tmp");
  makeLink(tmp_.sub("outside"), real + "/.tmp", true);
  for (bool create : {false, true}) {
    auto staging = root->openStaging(create);
    ASSERT_FALSE(staging) << create;
    EXPECT_TRUE(isRefusedLink(staging.error())) << staging.error().message;
  }
  // An administrator's link to another directory is followed.
  std::filesystem::remove(real + "/.tmp");
  std::filesystem::create_directories(tmp_.sub("fast/tmp"));
  makeLink(tmp_.sub("fast/tmp"), real + "/.tmp", false);
  auto linked = root->openStaging(false);
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_EQ(inodeOf(linked->get()), inodeOf(tmp_.sub("fast/tmp")));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.sub("outside")));
}

}  // namespace
}  // namespace varnoke
