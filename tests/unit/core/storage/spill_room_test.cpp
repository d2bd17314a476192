/*
 * Checks leavesFloorFree, which weighs free and total bytes against a write and a two-part floor.
 * It also checks checkSpillRoom, which asks the file system behind a directory descriptor and
 * reports refusal as ENOSPC.
 */
#include "core/storage/spill_room.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/c_handles.h"
#include "support/temp_dir.h"

namespace varnoke {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(SpillRoom, BothPartsOfTheFloorStayFree) {
  struct Case {
    const char* name;
    uint64_t freeBytes, totalBytes, bytes;
    FreeSpaceFloor floor;
    bool fits;
  };
  // Both parts must hold after the write: with 60 GiB free of 1000, a floor of 5 percent is 50
  // GiB, so 10 GiB leaves exactly 50 and fits while 11 leaves 49 and does not.
  const Case kCases[] = {
      {"plenty", 50 * kGiB, 100 * kGiB, kGiB, {kGiB, 5}, true},
      {"bytes floor reached exactly", 2 * kGiB, 10 * kGiB, kGiB, {kGiB, 5}, true},
      {"bytes floor passed", 2 * kGiB, 10 * kGiB, kGiB + 1, {kGiB, 5}, false},
      {"share passed on a large disk", 60 * kGiB, 1000 * kGiB, 11 * kGiB, {kGiB, 5}, false},
      {"share reached exactly", 60 * kGiB, 1000 * kGiB, 10 * kGiB, {kGiB, 5}, true},
      {"more than is free", kGiB, 100 * kGiB, 2 * kGiB, {0, 0}, false},
      {"no floor", kGiB, 100 * kGiB, kGiB, {0, 0}, true},
      {"all must stay free", 100 * kGiB, 100 * kGiB, 1, {0, 100}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(leavesFloorFree(c.freeBytes, c.totalBytes, c.bytes, c.floor), c.fits) << c.name;
  }
}

TEST(SpillRoom, AsksTheFileSystemOfTheDirectory) {
  testing::TempDir dir;
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  EXPECT_TRUE(checkSpillRoom(fd.get(), 1, FreeSpaceFloor{0, 0}));
  // A floor of 100 percent cannot be met by any write.
  auto refused = checkSpillRoom(fd.get(), 1, FreeSpaceFloor{0, 100});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sysErrno, ENOSPC);
  EXPECT_TRUE(refused.error().message.starts_with("no room for spilled upload data: "))
      << refused.error().message;
}

}  // namespace
}  // namespace varnoke
