/*
 * Tests AtomicFile, which writes a new version of a file into a temporary file and makes it
 * visible only on commit. The fixture gives each test a target object holding old content and an
 * empty staging directory. Each test checks that the target keeps its old content unless a commit
 * succeeds, and that no temporary file is left behind after commit, abandonment, a failed write or
 * a failed placement.
 */
#include "core/storage/atomic_file.h"

#include <csignal>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "core/storage/temp_file.h"
#include "support/temp_dir.h"
#include "support/files.h"

namespace varnoke {
namespace {

using testing::entries;
using testing::openDir;
using testing::readFile;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(tmp_.sub("staging").c_str(), 0700), 0);
    std::ofstream(target()) << "old";
  }
  std::string target() const { return tmp_.sub("object"); }
  std::string staging() const { return tmp_.sub("staging"); }

  // A write of target() with its temporary file in `tempDir` ("" for beside the target).
  Result<AtomicFile> start(const std::string& tempDir) {
    // create takes the target's directory handle, the target's name in it, its full path, the mode
    // and an optional temporary-directory handle; an empty handle puts the temporary file beside
    // the target.
    return AtomicFile::create(openDir(tmp_.path()), "object", target(), 0600,
                              tempDir.empty() ? UniqueFd() : openDir(tempDir));
  }

  testing::TempDir tmp_;
};

TEST_F(AtomicFileTest, CommitReplacesTargetAndLeavesNoTemporaryFile) {
  Result<AtomicFile> file = start(staging());
  ASSERT_TRUE(file) << file.error().message;
  // The temporary file exists as soon as create returns, and isTempFileName recognises its name.
  EXPECT_TRUE(isTempFileName(entries(staging()).at(0)));
  ASSERT_TRUE(file->write("new "));
  ASSERT_TRUE(file->write("content"));
  EXPECT_EQ(readFile(target()), "old");  // nothing visible before the commit
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(readFile(target()), "new content");
  EXPECT_TRUE(entries(staging()).empty());
  EXPECT_FALSE(file->commit());  // a second commit is refused
}

TEST_F(AtomicFileTest, WithoutTempDirTheFileWaitsBesideTheTarget) {
  Result<AtomicFile> file = start("");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(entries(tmp_.path()).size(), 3u);  // object, staging and the temporary file
  ASSERT_TRUE(file->write("beside"));
  ASSERT_TRUE(file->close());  // closing first, as callers with work before the rename do
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(readFile(target()), "beside");
  EXPECT_EQ(entries(tmp_.path()).size(), 2u);
}

TEST_F(AtomicFileTest, CommitNoReplaceLeavesAnExistingTarget) {
  {
    Result<AtomicFile> file = start(staging());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("second writer"));
    ASSERT_TRUE(file->sync());
    // The target already exists, so commitNoReplace fails with EEXIST; leaving the block destroys
    // the object, which removes its temporary file.
    Status committed = file->commitNoReplace();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().sysErrno, EEXIST);
  }
  EXPECT_EQ(readFile(target()), "old");
  EXPECT_TRUE(entries(staging()).empty());
  // With the target gone, the same steps now create it.
  ASSERT_EQ(::unlink(target().c_str()), 0);
  Result<AtomicFile> file = start(staging());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("first writer"));
  ASSERT_TRUE(file->commitNoReplace());
  EXPECT_EQ(readFile(target()), "first writer");
}

TEST_F(AtomicFileTest, AbandonedFileKeepsOldVersionAndIsRemoved) {
  {
    Result<AtomicFile> file = start(staging());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("partial"));
    AtomicFile moved = std::move(*file);  // ownership moves with the object
    ASSERT_TRUE(moved.write(" more"));
  }
  // Destroying the moved object without a commit leaves the target alone and removes the temporary
  // file.
  EXPECT_EQ(readFile(target()), "old");
  EXPECT_TRUE(entries(staging()).empty());
}

TEST_F(AtomicFileTest, FailedWriteKeepsOldVersion) {
  // A file size limit makes write(2) fail with EFBIG part-way, like a full disk would.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  // SIGXFSZ is ignored, so going past the limit fails the write instead of ending the process.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit oldLimit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
  rlimit small = oldLimit;
  // Only the soft limit drops to 1024 bytes, so the 4096-byte write cannot complete.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  Status written;
  {
    Result<AtomicFile> file = start(staging());
    ASSERT_TRUE(file);
    written = file->write(std::string(4096, 'x'));
  }
  ::setrlimit(RLIMIT_FSIZE, &oldLimit);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  // The limit and the signal handler are back in place before any of these checks.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().sysErrno, EFBIG);
  EXPECT_EQ(readFile(target()), "old");
  EXPECT_TRUE(entries(staging()).empty());
}

TEST_F(AtomicFileTest, CommitIntoRemovedDirectoryFailsAndCleansUp) {
  ASSERT_EQ(::mkdir(tmp_.sub("gone").c_str(), 0700), 0);
  {
    Result<AtomicFile> file = AtomicFile::create(openDir(tmp_.sub("gone")), "object",
                                                 tmp_.sub("gone/object"), 0600, openDir(staging()));
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("x"));
    // Removing the target's directory after the write makes commit fail with ENOENT, yet the
    // temporary file in staging is still removed.
    ASSERT_EQ(::rmdir(tmp_.sub("gone").c_str()), 0);
    Status committed = file->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().sysErrno, ENOENT);
  }
  EXPECT_TRUE(entries(staging()).empty());
}

TEST_F(AtomicFileTest, CreateFailsInARemovedTempDirectory) {
  UniqueFd gone = openDir(staging());
  ASSERT_EQ(::rmdir(staging().c_str()), 0);
  // The handle still refers to the removed staging directory, so creating a temporary file in it
  // fails with ENOENT.
  Result<AtomicFile> file =
      AtomicFile::create(openDir(tmp_.path()), "object", target(), 0600, std::move(gone));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().sysErrno, ENOENT);
}

TEST_F(AtomicFileTest, TempDirOnAnotherFileSystemStillCommits) {
  struct stat a {
  }, b{};
  // Comparing device numbers tells whether /dev/shm is on another file system; if it is not, the
  // test is skipped.
  if (::stat("/dev/shm", &a) != 0 || ::stat(tmp_.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  // The process id keeps the directory name from clashing with other test runs.
  std::string shmDir = "/dev/shm/varnoke-test-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(shmDir.c_str(), 0700), 0);
  {
    Result<AtomicFile> file = start(shmDir);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(std::string(200000, 'z')));
    // A rename cannot cross file systems, so this commit must put the content in place another
    // way; all 200000 bytes are checked.
    ASSERT_TRUE(file->commit());
  }
  EXPECT_EQ(readFile(target()), std::string(200000, 'z'));
  EXPECT_TRUE(entries(shmDir).empty());
  EXPECT_EQ(entries(tmp_.path()).size(), 2u);  // object and staging, no copy left behind
  ::rmdir(shmDir.c_str());
}

TEST_F(AtomicFileTest, AdoptTakesAFileOrCopiesIt) {
  struct Case {
    const char* name;
    std::string dir;  // where the adopted file was made
    bool renamed;
  };
  struct stat shm {
  }, here{};
  // The other-file-system case is added only when /dev/shm is on a separate device and its
  // directory could be made.
  std::vector<Case> cases = {{"same file system", staging(), true}};
  const std::string shmDir = "/dev/shm/varnoke-test-adopt-" + std::to_string(::getpid());
  if (::stat("/dev/shm", &shm) == 0 && ::stat(tmp_.path().c_str(), &here) == 0 &&
      shm.st_dev != here.st_dev && ::mkdir(shmDir.c_str(), 0700) == 0) {
    cases.push_back({"other file system", shmDir, false});
  }
  for (const Case& c : cases) {
    auto body = TempFile::create(openDir(c.dir), 0600);
    ASSERT_TRUE(body) << c.name;
    ASSERT_TRUE(writeAll(body->fd(), "adopted body")) << c.name;
    struct stat before {};
    ASSERT_EQ(::fstat(body->fd(), &before), 0);
    Result<AtomicFile> file = start(staging());
    ASSERT_TRUE(file) << c.name;
    // 12 is the length of the text "adopted body".
    ASSERT_TRUE(file->adopt(std::move(*body), 12)) << c.name;
    ASSERT_TRUE(file->commit()) << c.name;
    struct stat after {};
    ASSERT_EQ(::stat(target().c_str(), &after), 0);
    // On the same file system the adopted file itself becomes the target, keeping its inode;
    // across file systems it is copied, so the inode differs.
    EXPECT_EQ(after.st_ino == before.st_ino, c.renamed) << c.name;
    EXPECT_EQ(readFile(target()), "adopted body") << c.name;
    EXPECT_TRUE(entries(c.dir).empty()) << c.name;
    EXPECT_TRUE(entries(staging()).empty()) << c.name;
  }
  ::rmdir(shmDir.c_str());
}

}  // namespace
}  // namespace varnoke
