// A complete body in a temporary file: what a request body spooled to disk becomes, so that a
// write can rename the file into place (AtomicFile::adopt) instead of copying it.
#pragma once

#include <cstdint>
#include <string>

#include "core/storage/temp_file.h"

namespace varnoke {

// A complete body with its size and MD5. The file is a TempFile of a verified staging area,
// renamed from there and removed there, never through a path; it goes with the object unless
// taken.
struct SpooledContent {
  TempFile file;
  uint64_t size = 0;
  std::string md5Hex;
};

}  // namespace varnoke
