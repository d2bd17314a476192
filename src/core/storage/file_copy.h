// Copying the content of one open file into another, in the kernel where it can: how an
// object copy, a multipart completion and a spooled body on another file system fill a new
// file.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace varnoke {

// Copies `length` bytes of `in` from offset 0 to the current end of the empty file `out`,
// in the kernel where it can (copy_file_range, then sendfile), else by reading and writing.
// Errors: the system's text; a source shorter than `length` is an error (EIO).
Status copyFileContent(int in, int out, uint64_t length);

}  // namespace varnoke
