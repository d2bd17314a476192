/*
 * Checks TempFile's ownership. A temp file made in a directory with a given mode is removed when
 * its object goes away, unless it was renamed into place or released. A failed rename leaves it
 * owned. removeStaleTempFilesAt clears only names of its own pattern, and a fresh file survives an
 * age limit it has not reached.
 */
#include "core/storage/temp_file.h"

#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "support/files.h"

namespace varnoke {
namespace {

using testing::entries;
using testing::openDir;

TEST(TempFile, RemovedUnlessRenamedOrReleased) {
  testing::TempDir tmp;
  std::string kept;
  {
    auto dropped = TempFile::create(openDir(tmp.path()), 0600);
    ASSERT_TRUE(dropped) << dropped.error().message;
    EXPECT_TRUE(isTempFileName(dropped->name()));
    struct stat st {};
    ASSERT_EQ(::fstat(dropped->fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto renamed = TempFile::create(openDir(tmp.path()), 0600);
    ASSERT_TRUE(renamed);
    ASSERT_TRUE(writeAll(renamed->fd(), "data"));
    ASSERT_TRUE(renamed->close("renamed"));
    ASSERT_TRUE(renamed->renameTo(openDir(tmp.path()).get(), "final", "final"));
    EXPECT_TRUE(renamed->name().empty());

    auto released = TempFile::create(openDir(tmp.path()), 0600);
    ASSERT_TRUE(released);
    kept = released->name();
    released->release();
    // All three files exist while their objects live: the dropped one, the released one and
    // "final".
    EXPECT_EQ(entries(tmp.path()).size(), 3u);
  }
  // Leaving the scope removed only the dropped file.
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{kept, "final"}));

  auto missing = TempFile::create(openDir(tmp.path()), 0600);
  ASSERT_TRUE(missing);
  Status moved = missing->renameTo(openDir(tmp.path()).get(), "no/such/dir", "no/such/dir");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().sysErrno, ENOENT);
  EXPECT_FALSE(missing->name().empty());  // still owned, so removed with the object
}

TEST(TempFile, RemoveStaleTempFilesOnlyTouchesOurNames) {
  testing::TempDir tmp;
  const char* kNames[] = {".varnoke-1a2b.tmp", ".varnoke-x.tmpx", "keep.tmp", ".varnoke-.tmp",
                          "object.varnoke-1.tmp"};
  // Only ".varnoke-1a2b.tmp" matches in full; the others miss the prefix, the exact ".tmp" end or
  // a non-empty middle.
  for (const char* name : kNames) std::ofstream(tmp.sub(name)) << "x";
  UniqueFd dir = openDir(tmp.path());
  // A recent file survives an age limit.
  ASSERT_TRUE(removeStaleTempFilesAt(dir.get(), std::chrono::hours(1)));
  EXPECT_EQ(entries(tmp.path()).size(), 5u);
  // Without an age argument the freshly written match is removed too.
  ASSERT_TRUE(removeStaleTempFilesAt(dir.get()));
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{".varnoke-.tmp", ".varnoke-x.tmpx",
                                                           "keep.tmp", "object.varnoke-1.tmp"}));
}

}  // namespace
}  // namespace varnoke
