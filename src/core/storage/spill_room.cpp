/*
 * Checks the temporary area's file system against the configured free-space floor: checkSpillRoom
 * reads its sizes through fstatvfs, and leavesFloorFree decides.
 */
#include "core/storage/spill_room.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include "core/settings.h"

namespace varnoke {

FreeSpaceFloor spillFreeSpaceFloor() {
  const Settings& s = settings();
  return FreeSpaceFloor{s.tempKeepFreeBytes, s.tempKeepFreePercent};
}

bool leavesFloorFree(uint64_t freeBytes, uint64_t totalBytes, uint64_t bytes,
                     const FreeSpaceFloor& floor) {
  // Computed in long double: a share of a file system's size overflows no integer there.
  const long double share = static_cast<long double>(totalBytes) * floor.percent / 100;
  // Checked before the subtraction, which would otherwise wrap around in uint64_t.
  if (bytes > freeBytes) return false;
  const uint64_t left = freeBytes - bytes;
  // Both parts of the floor must hold. Example: 10 GiB total at 5% gives a share of 512 MiB; 600
  // MiB free minus 100 MiB to write leaves 500 MiB, so the write is refused.
  return left >= floor.bytes && static_cast<long double>(left) >= share;
}

Status checkSpillRoom(int dirFd, uint64_t bytes, const FreeSpaceFloor& floor) {
  struct statvfs fs {};
  if (::fstatvfs(dirFd, &fs) != 0) return failErrno("statvfs of the temporary area");
  // f_frsize is the unit of f_blocks and f_bavail; f_bsize stands in when it reads zero.
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const uint64_t freeBytes = static_cast<uint64_t>(fs.f_bavail) * unit;
  const uint64_t totalBytes = static_cast<uint64_t>(fs.f_blocks) * unit;
  if (leavesFloorFree(freeBytes, totalBytes, bytes, floor)) return {};
  return fail(fmt::format("no room for spilled upload data: {} MiB free, at least {} MiB and {}% "
                          "of the file system are kept free",
                          freeBytes >> 20, floor.bytes >> 20, floor.percent),
              ENOSPC);
}

}  // namespace varnoke
