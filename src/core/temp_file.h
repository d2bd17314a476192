// Named temporary files for data on its way into the storage roots (spooled request bodies,
// objects being written). Their names match the temporary-file pattern of AtomicFile
// (".varnoke-<random>.tmp"), so that listings skip them and start-up removes the leftovers
// of a crash.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/c_handles.h"
#include "core/error.h"

namespace varnoke {

struct TempFile {
  std::string path;
  UniqueFd fd;  // open for reading and writing
};

// Creates a new, empty temporary file in `dir` (which must exist) with `mode` before the
// umask. Fails with the errno of open(2).
Result<TempFile> createTempFile(std::string_view dir, mode_t mode);

// Writes all of `data` to `fd`, retrying short writes; fails with the errno of write(2).
Status writeAll(int fd, std::string_view data);

}  // namespace varnoke
