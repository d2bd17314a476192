/*
 * Creates uniquely named temporary files relative to an open directory, and writes buffers out
 * completely.
 */
#include "core/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/hex.h"
#include "core/unique_random.h"

namespace varnoke {

Result<TempFile> createTempFileAt(int dirFd, mode_t mode) {
  // Each try draws 12 fresh bytes for a 24-character hex name. Only EEXIST, a name already taken,
  // leads to another try, and after 16 tries creation gives up.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char bytes[12];
    if (Status drawn = uniqueRandomBytes(bytes, sizeof bytes); !drawn) {
      return std::unexpected(drawn.error());
    }
    std::string name = ".varnoke-" + hexEncode(bytes, sizeof bytes) + ".tmp";
    int fd =
        ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{std::move(name), UniqueFd(fd)};
    if (errno != EEXIST) return failErrno("create " + name);
  }
  return fail("could not create a temporary file");
}

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal that interrupts the write leads to a retry with the same remaining data.
      if (errno == EINTR) continue;
      return failErrno("write");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace varnoke
