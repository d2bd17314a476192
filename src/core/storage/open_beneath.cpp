#include "core/storage/open_beneath.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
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

void disableOpenat2ForTesting() { openat2Usable.store(false, std::memory_order_relaxed); }

}  // namespace varnoke
