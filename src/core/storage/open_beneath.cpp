#include "core/storage/open_beneath.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varnoke {
namespace {

std::atomic<bool> openat2Usable{true};

int openat2With(int dirFd, const char* path, int flags, unsigned mode, unsigned long long resolve) {
  if (!openat2Usable.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  // EAGAIN: a concurrent rename somewhere on the way made the kernel give up on proving the
  // path stays beneath; trying again is what the kernel asks for.
  for (int attempt = 0; attempt < 8; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    // Kernels before 5.6 lack the call; seccomp sandboxes refuse it with EPERM or ENOSYS;
    // E2BIG/EINVAL would mean the kernel does not know a field or flag used here.
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
      openat2Usable.store(false, std::memory_order_relaxed);
      errno = ENOSYS;
    }
    return -1;
  }
  errno = ENOSYS;  // still racing: let the caller's walk decide
  return -1;
}

}  // namespace

int openat2Beneath(int dirFd, const char* rel, int flags, unsigned mode) {
  return openat2With(dirFd, rel, flags, mode,
                     RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
}

int openat2NoSymlinks(int dirFd, const char* path, int flags) {
  return openat2With(dirFd, path, flags, 0, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
}

int openFileBelowRootPath(std::string_view rootPath, std::string_view rel, int flags) {
  for (size_t pos = 0; pos <= rel.size();) {
    size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view segment = rel.substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == "..") {
      errno = EINVAL;
      return -1;
    }
    pos = end + 1;
  }
  std::string path;
  path.reserve(rootPath.size() + 1 + rel.size());
  path.append(rootPath).append("/").append(rel);
  return openat2NoSymlinks(AT_FDCWD, path.c_str(), flags);
}

void disableOpenat2ForTesting() { openat2Usable.store(false, std::memory_order_relaxed); }

void restoreOpenat2ForTesting() { openat2Usable.store(true, std::memory_order_relaxed); }

namespace {

// The walk for kernels without openat2, and the creating path: one segment at a time from an
// open root, never following a link (O_NOFOLLOW), making missing directories when asked.
Result<UniqueFd> walkBeneath(UniqueFd dir, const std::string& root, std::string_view rel,
                             bool create, mode_t mode) {
  std::string walked = root;
  for (size_t pos = 0; pos <= rel.size();) {
    size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    std::string segment(rel.substr(pos, end - pos));
    pos = end + 1;
    if (segment.empty()) continue;
    walked += '/';
    walked += segment;
    if (create && ::mkdirat(dir.get(), segment.c_str(), mode) != 0 && errno != EEXIST) {
      return failErrno("mkdir " + walked);
    }
    UniqueFd next(
        ::openat(dir.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      int err = errno;
      // O_DIRECTORY reports a link as "not a directory"; tell the two apart for the caller.
      struct stat st {};
      if (err == ENOTDIR && ::fstatat(dir.get(), segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        err = ELOOP;
      }
      return failErrno("open " + walked, err);
    }
    dir = std::move(next);
  }
  return dir;
}

Result<UniqueFd> duplicate(const StorageRoot& root) {
  UniqueFd fd(::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0));
  if (!fd) return failErrno("open " + root.path());
  return fd;
}

bool hasSegment(std::string_view rel) {
  return rel.find_first_not_of('/') != std::string_view::npos;
}

}  // namespace

Result<UniqueFd> openDirBeneath(const StorageRoot& root, std::string_view rel, bool create,
                                mode_t mode) {
  if (!hasSegment(rel)) return duplicate(root);
  // The common case, everything already there, costs one openat2.
  const std::string relText(rel);
  UniqueFd target(openat2Beneath(root.fd(), relText.c_str(), O_RDONLY | O_DIRECTORY));
  if (target) return target;
  if (errno == ENOSYS || (create && errno == ENOENT)) {
    auto start = duplicate(root);
    if (!start) return start;
    return walkBeneath(std::move(*start), root.path(), rel, create, mode);
  }
  return failErrno("open " + root.path() + "/" + relText);
}

Result<UniqueFd> openFileBeneath(const StorageRoot& root, std::string_view rel, int flags) {
  const std::string relText(rel);
  UniqueFd file(openat2Beneath(root.fd(), relText.c_str(), flags));
  if (file) return file;
  if (errno != ENOSYS) return failErrno("open " + root.path() + "/" + relText);
  const size_t slash = rel.rfind('/');
  const std::string_view parentRel = slash == std::string_view::npos ? "" : rel.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  auto start = duplicate(root);
  if (!start) return start;
  auto parent = walkBeneath(std::move(*start), root.path(), parentRel, false, 0);
  if (!parent) return std::unexpected(parent.error());
  file = UniqueFd(::openat(parent->get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return failErrno("open " + root.path() + "/" + relText);
  return file;
}

}  // namespace varnoke
