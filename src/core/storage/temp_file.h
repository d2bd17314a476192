// Named temporary files for data on its way into the storage roots (spooled request bodies,
// objects being written, parts). Their names match the temporary-file pattern of AtomicFile
// (".varnoke-<random>.tmp"), so that listings skip them and start-up removes the leftovers
// of a crash. They are made relative to an open directory, never through a path, so a link
// swapped in for the directory cannot move them elsewhere.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/c_handles.h"
#include "core/error.h"

namespace varnoke {

struct TempFile {
  std::string name;  // the entry in the directory it was made in
  UniqueFd fd;       // open for reading and writing
};

// Creates a new, empty temporary file in the open directory `dirFd` with
// openat(O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC) and `mode` before the umask. Fails with
// the errno of openat(2).
Result<TempFile> createTempFileAt(int dirFd, mode_t mode);

// Writes all of `data` to `fd`, retrying short writes; fails with the errno of write(2).
Status writeAll(int fd, std::string_view data);

}  // namespace varnoke
