// The room that spilled request data may take on its file system. Form file parts too large
// to hold in memory wait in a temporary file while their request runs; all of them together
// must leave a floor of free space (both a number of bytes and a share of the file system),
// so that uploads in progress never fill the disk under the service and the system.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace varnoke {

struct FreeSpaceFloor {
  uint64_t bytes = 0;
  unsigned percent = 0;  // of the file system's size
};

// The floor the service keeps: settings().tempKeepFreeBytes and tempKeepFreePercent.
FreeSpaceFloor spillFreeSpaceFloor();

// Whether writing `bytes` more to a file system of `totalBytes` with `freeBytes` available
// leaves at least the floor free.
bool leavesFloorFree(uint64_t freeBytes, uint64_t totalBytes, uint64_t bytes,
                     const FreeSpaceFloor& floor);

// Checks that `bytes` more may be written to the file system of the open directory `dirFd`.
// Fails with ENOSPC ("no room for spilled upload data: ...") when they would take it below
// the floor, or with the errno of fstatvfs(2).
Status checkSpillRoom(int dirFd, uint64_t bytes, const FreeSpaceFloor& floor);

}  // namespace varnoke
