/*
 * Writes go to a TempFile in the target's directory, or in a given directory on the same file
 * system. commit renames it over the entry name_ of the kept directory descriptor dir_. fd() is
 * the temporary file's descriptor, so write, sync and close act on it, and commit closes it first
 * when it is still open.
 */
#include "core/storage/atomic_file.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/file_copy.h"

namespace varnoke {
namespace {

// True when the two open files lie on one file system; fails with fstat(2)'s errno.
Result<bool> sameFileSystem(int a, int b) {
  struct stat aStat {
  }, bStat{};
  // The text is left empty; callers build their own message from sysErrno.
  if (::fstat(a, &aStat) != 0 || ::fstat(b, &bStat) != 0) return fail("", errno);
  return aStat.st_dev == bStat.st_dev;
}

}  // namespace

Result<AtomicFile> AtomicFile::create(UniqueFd dir, std::string name, std::string shown,
                                      mode_t mode, UniqueFd tempDir) {
  if (tempDir) {
    auto same = sameFileSystem(tempDir.get(), dir.get());
    if (!same) return failErrno("stat " + shown, same.error().sysErrno);
    // A rename cannot cross file systems, so a temp directory on another one is dropped and the
    // target's directory is used.
    if (!*same) tempDir.reset();
  }
  if (!tempDir) {
    // A duplicate is needed because TempFile::create takes the descriptor it is given, while dir_
    // stays with this object.
    tempDir = UniqueFd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    if (!tempDir) return failErrno("dup");
  }
  auto temp = TempFile::create(std::move(tempDir), mode);
  if (!temp) return std::unexpected(temp.error());
  return AtomicFile(std::move(dir), std::move(name), std::move(shown), std::move(*temp));
}

Status AtomicFile::write(std::string_view data) {
  if (fd() < 0) return fail("write " + shown_ + ": file is closed", EBADF);
  return writeAll(fd(), data);
}

Status AtomicFile::adopt(TempFile file, uint64_t size) {
  auto same = sameFileSystem(file.fd(), dir_.get());
  if (!same) return failErrno("stat " + file.name(), same.error().sysErrno);
  if (*same) {
    temp_ = std::move(file);
    return {};
  }
  // The bytes are appended at the current position of this write's own temporary file.
  return copyFileContent(file.fd(), fd(), size);
}

Status AtomicFile::sync() {
  if (::fsync(fd()) != 0) return failErrno("sync " + shown_);
  return {};
}

Status AtomicFile::close() { return temp_.close(shown_); }

Status AtomicFile::commit() { return commitReplacing(true); }

Status AtomicFile::commitNoReplace() { return commitReplacing(false); }

Status AtomicFile::commitReplacing(bool replace) {
  if (committed_ || temp_.name().empty()) {
    return fail("commit " + shown_ + ": file is closed", EBADF);
  }
  if (fd() >= 0) {
    // Closing before the rename means an error reported by close(2) stops the commit while the
    // target is still untouched.
    if (Status closed = close(); !closed) return closed;
  }
  if (Status renamed = temp_.renameTo(dir_.get(), name_, shown_, replace); !renamed) {
    return renamed;
  }
  committed_ = true;
  return {};
}

}  // namespace varnoke
