/*
 * Checks the confined opens below a storage root. openDirBeneath and openFileBeneath must refuse
 * symbolic links with ELOOP and report missing entries and files in the way with ENOENT and
 * ENOTDIR. openDirBeneath must also create private directories on request. The first test runs the
 * same tree twice, switching to the fallback walk for the second pass and restoring openat2
 * afterwards. openFileBelowRootPath works from the root's path rather than a StorageRoot, returns
 * a bare descriptor and leaves its reason in errno.
 */
#include "core/storage/open_beneath.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/storage_root.h"
#include "support/temp_dir.h"
#include "support/files.h"

namespace varnoke {
namespace {

using testing::writeFile;

// Runs the confined opens against one tree: with openat2 first, then with the walk that
// stands in for it where the kernel lacks it.
TEST(OpenBeneath, CreatesAndRefusesLinksAndFilesWithAndWithoutOpenat2) {
  for (const bool withOpenat2 : {true, false}) {
    SCOPED_TRACE(withOpenat2 ? "openat2" : "walk");
    // The openat2 pass comes first, so disabling it here leaves the first pass untouched; each
    // pass builds a fresh tree in its own TempDir.
    if (!withOpenat2) disableOpenat2ForTesting();
    testing::TempDir tmp;
    const std::string root = tmp.sub("root");
    auto opened = StorageRoot::open(root, true);
    ASSERT_TRUE(opened);
    const StorageRoot& rootDir = *opened;
    ASSERT_TRUE(openDirBeneath(rootDir, "b/x/y", true));
    struct stat st {};
    ASSERT_EQ(::stat((root + "/b/x/y").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Directories created on the way are expected with mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    writeFile(root + "/b/file", "f");
    writeFile(tmp.sub("outside"), "secret");
    // The link points at the temporary directory that holds both the root and the outside file, so
    // following it would leave the root.
    ASSERT_EQ(::symlink(tmp.path().c_str(), (root + "/b/link").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.sub("outside").c_str(), (root + "/b/filelink").c_str()), 0);
    struct Case {
      const char* name;
      const char* rel;
      bool create;
      int err;  // 0: opens
    };
    // Links are refused even where the target would lead back inside, as "b/link/root" would.
    const Case kDirCases[] = {
        {"existing", "b/x", false, 0},
        {"existing, creating", "b/x/y", true, 0},
        {"missing, not creating", "b/none", false, ENOENT},
        {"file in the way", "b/file/sub", true, ENOTDIR},
        {"symbolic link", "b/link", false, ELOOP},
        {"symbolic link on the way", "b/link/root", true, ELOOP},
    };
    for (const Case& c : kDirCases) {
      auto dir = openDirBeneath(rootDir, c.rel, c.create);
      if (c.err == 0) {
        EXPECT_TRUE(dir) << c.name;
      } else {
        ASSERT_FALSE(dir) << c.name;
        EXPECT_EQ(dir.error().sysErrno, c.err) << c.name << ": " << dir.error().message;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.sub("root/sub")));

    const Case kFileCases[] = {
        {"file", "b/file", false, 0},
        {"missing", "b/none", false, ENOENT},
        {"link to a file outside", "b/filelink", false, ELOOP},
        {"through a linked directory", "b/link/outside", false, ELOOP},
        {"below a file", "b/file/x", false, ENOTDIR},
    };
    for (const Case& c : kFileCases) {
      auto file = openFileBeneath(rootDir, c.rel, O_RDONLY);
      if (c.err == 0) {
        ASSERT_TRUE(file) << c.name;
        char byte = 0;
        // Reading the single byte "f" shows the file opened is the one written inside the root,
        // not the outside one.
        EXPECT_EQ(::read(file->get(), &byte, 1), 1);
        EXPECT_EQ(byte, 'f');
      } else {
        ASSERT_FALSE(file) << c.name;
        EXPECT_EQ(file.error().sysErrno, c.err) << c.name << ": " << file.error().message;
      }
    }
  }
  restoreOpenat2ForTesting();
}

// The one-call open of a read from the root's path: what it may open, and how it says that the
// caller must take the confined opens instead (a link anywhere, the root's own path included)
// or that nothing is there.
TEST(OpenBeneath, FileBelowRootPathOpensPlainPathsWithoutLinksOnly) {
  testing::TempDir tmp;
  const std::string root = tmp.sub("root");
  ASSERT_TRUE(StorageRoot::open(root, true));
  ASSERT_TRUE(std::filesystem::create_directories(root + "/b/x"));
  writeFile(root + "/b/x/file", "f");
  writeFile(tmp.sub("outside"), "secret");
  ASSERT_EQ(::symlink(tmp.path().c_str(), (root + "/b/link").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.sub("outside").c_str(), (root + "/b/filelink").c_str()), 0);
  ASSERT_EQ(::symlink(root.c_str(), tmp.sub("linked-root").c_str()), 0);
  struct Case {
    const char* name;
    std::string root;
    const char* rel;
    int err;  // 0: opens the file holding "f"
  };
  // Non-canonical paths (dot, dot-dot, empty segments, empty) are refused with EINVAL even where
  // they would resolve to the file, as "b/x/../x/file" would.
  const Case kCases[] = {
      {"file", root, "b/x/file", 0},
      {"missing", root, "b/none", ENOENT},
      {"below a file", root, "b/x/file/y", ENOTDIR},
      {"link to a file outside", root, "b/filelink", ELOOP},
      {"through a linked directory", root, "b/link/outside", ELOOP},
      {"root reached through a link", tmp.sub("linked-root"), "b/x/file", ELOOP},
      {"dot-dot segment", root, "b/x/../x/file", EINVAL},
      {"leaving the root", root, "../outside", EINVAL},
      {"dot segment", root, "b/./x/file", EINVAL},
      {"empty segment", root, "b//x/file", EINVAL},
      {"empty", root, "", EINVAL},
  };
  for (const Case& c : kCases) {
    // The function returns a raw descriptor; UniqueFd owns it so each opened file is closed, and
    // errno is read right after the call.
    UniqueFd file(openFileBelowRootPath(c.root, c.rel, O_RDONLY));
    if (c.err == 0) {
      ASSERT_TRUE(file) << c.name;
      char byte = 0;
      EXPECT_EQ(::read(file.get(), &byte, 1), 1);
      EXPECT_EQ(byte, 'f');
    } else {
      EXPECT_FALSE(file) << c.name;
      EXPECT_EQ(errno, c.err) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnoke
