/*
 * Exercises AtomicFile. Writes go to a temporary file in a given staging directory and become
 * visible at the target only on commit. Each test starts from a fresh temp dir holding a staging
 * subdirectory and a target file containing "old". Listing the staging directory lets the tests
 * show that no temporary file outlives a commit, an abandoned object, a failed write or a failed
 * commit. Further cases cover a missing staging directory, staging on another file system, and
 * removeStaleTempFiles, which deletes only names matching the module's temp pattern and respects
 * an optional age limit.
 */
#include "core/atomic_file.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace varnoke {
namespace {

// Reads the whole file as bytes; a missing file just leaves the stream failed and gives an empty
// string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns every entry except . and .. in readdir order, unsorted. A directory that cannot be
// opened yields an empty list, which callers treat the same as an empty directory.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The staging directory has to exist before create, which otherwise fails with ENOENT as
    // CreateFailsWithoutTempDirectory shows.
    ASSERT_EQ(::mkdir(tmp_.sub("staging").c_str(), 0700), 0);
    // The known old content lets each test tell whether the target was replaced or kept.
    std::ofstream(target()) << "old";
  }
  std::string target() const { return tmp_.sub("object"); }
  std::string staging() const { return tmp_.sub("staging"); }

  testing::TempDir tmp_;
};

TEST_F(AtomicFileTest, CommitReplacesTargetAndLeavesNoTemporaryFile) {
  Result<AtomicFile> file = AtomicFile::create(target(), staging());
  ASSERT_TRUE(file) << file.error().message;
  // The temporary file already exists in staging once create returns, and its name passes
  // isAtomicTempName.
  EXPECT_TRUE(isAtomicTempName(entries(staging()).at(0)));
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("content"));
  // Both writes went only to the temporary file, so the target still holds its old content.
  EXPECT_EQ(readFile(target()), "old");  // nothing visible before the commit
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(readFile(target()), "new content");
  EXPECT_TRUE(entries(staging()).empty());
  EXPECT_FALSE(file->commit());  // a second commit is refused
}

TEST_F(AtomicFileTest, AbandonedFileKeepsOldVersionAndIsRemoved) {
  {
    Result<AtomicFile> file = AtomicFile::create(target(), staging());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("partial"));
    // The write through the moved-to object still succeeds, and leaving the block without a commit
    // removes the temporary file and keeps the old target.
    AtomicFile moved = std::move(*file);  // ownership moves with the object
    ASSERT_TRUE(moved.write(" more"));
  }
  EXPECT_EQ(readFile(target()), "old");
  EXPECT_TRUE(entries(staging()).empty());
}

TEST_F(AtomicFileTest, FailedWriteKeepsOldVersion) {
  // A file size limit makes write(2) fail with EFBIG part-way, like a full disk would.
  struct sigaction ignore {
  }, previous{};
  // Crossing the file size limit raises SIGXFSZ, which would end the process; ignoring it makes
  // write(2) return EFBIG instead. The old handler is saved in previous for restoring.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit oldLimit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
  rlimit small = oldLimit;
  // Only the soft limit is lowered, to 1024 bytes, so the 4096-byte write below cannot complete.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  Status written;
  {
    Result<AtomicFile> file = AtomicFile::create(target(), staging());
    ASSERT_TRUE(file);
    // The Status is kept outside the block, so the object is destroyed, and its temporary file
    // cleaned up, before the limits are restored and the result is checked.
    written = file->write(std::string(4096, 'x'));
  }
  ::setrlimit(RLIMIT_FSIZE, &oldLimit);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().sysErrno, EFBIG);
  EXPECT_EQ(readFile(target()), "old");
  EXPECT_TRUE(entries(staging()).empty());
}

TEST_F(AtomicFileTest, CommitIntoMissingDirectoryFailsAndCleansUp) {
  {
    // Create succeeds here because only the staging directory must exist; the missing target
    // directory shows up at commit as ENOENT.
    Result<AtomicFile> file = AtomicFile::create(tmp_.sub("missing/object"), staging());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("x"));
    Status committed = file->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().sysErrno, ENOENT);
  }
  EXPECT_TRUE(entries(staging()).empty());
}

TEST_F(AtomicFileTest, CreateFailsWithoutTempDirectory) {
  Result<AtomicFile> file = AtomicFile::create(target(), tmp_.sub("nope"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().sysErrno, ENOENT);
}

TEST_F(AtomicFileTest, CommitAcrossFileSystemsCopies) {
  struct stat a {
  }, b{};
  // Skips unless /dev/shm exists on a different device from the temp dir, since only then does
  // commit have to cross file systems, where rename cannot move the file.
  if (::stat("/dev/shm", &a) != 0 || ::stat(tmp_.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  std::string shmDir = "/dev/shm/varnoke-test-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(shmDir.c_str(), 0700), 0);
  {
    Result<AtomicFile> file = AtomicFile::create(target(), shmDir);
    ASSERT_TRUE(file);
    // A large payload checks that the whole content reaches the target when it is copied rather
    // than renamed.
    ASSERT_TRUE(file->write(std::string(200000, 'z')));
    ASSERT_TRUE(file->commit());
  }
  EXPECT_EQ(readFile(target()), std::string(200000, 'z'));
  EXPECT_TRUE(entries(shmDir).empty());
  // Exactly two entries means the cross-device copy left no intermediate file beside the target.
  EXPECT_EQ(entries(tmp_.path()).size(), 2u);  // object and staging, no copy left behind
  ::rmdir(shmDir.c_str());
}

TEST_F(AtomicFileTest, RemoveStaleTempFilesOnlyTouchesOurNames) {
  // Only the first name matches the pattern. The others have a wrong suffix, no prefix, an empty
  // middle part, or text before the prefix.
  const char* kNames[] = {".varnoke-1a2b.tmp", ".varnoke-x.tmpx", "keep.tmp", ".varnoke-.tmp",
                          "object.varnoke-1.tmp"};
  for (const char* name : kNames) std::ofstream(staging() + "/" + name) << "x";
  // A recent file survives an age limit.
  ASSERT_TRUE(removeStaleTempFiles(staging(), std::chrono::hours(1)));
  EXPECT_EQ(entries(staging()).size(), 5u);
  // Without an age limit the one matching file is removed and the four non-matching ones stay.
  ASSERT_TRUE(removeStaleTempFiles(staging()));
  std::vector<std::string> left = entries(staging());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".varnoke-.tmp", ".varnoke-x.tmpx", "keep.tmp",
                                            "object.varnoke-1.tmp"}));
  // A missing directory is reported as success, not as an error.
  EXPECT_TRUE(removeStaleTempFiles(tmp_.sub("missing")));
}

}  // namespace
}  // namespace varnoke
