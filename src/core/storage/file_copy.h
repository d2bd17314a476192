// Copying the content of one open file into another, in the kernel where it can: how an
// object copy, a multipart completion and a spooled body on another file system fill a new
// file.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace varnoke {

// Copies `length` bytes of `in` from offset `from` to the current end of the file `out`,
// in the kernel where it can (copy_file_range, then sendfile), else by reading and writing.
// Errors: the system's text; a source shorter than `length` is an error (EIO).
Status copyFileContent(int in, int out, uint64_t length, uint64_t from = 0);

// Copies `length` bytes of `in` from offset `inOffset` to offset `outOffset` of `out`, leaving
// both files' positions alone: how a part lands at its place in a larger file. In the kernel
// where it can (copy_file_range), else by reading and writing. Errors as copyFileContent.
Status copyFileRange(int in, uint64_t inOffset, int out, uint64_t outOffset, uint64_t length);

}  // namespace varnoke
