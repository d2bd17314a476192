/*
 * Checks that copyFileContent copies exactly the requested length from one descriptor into
 * another, for none, one and all bytes of a source, and fails when asked for one byte past the
 * source's end.
 */
#include "core/storage/file_copy.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/c_handles.h"
#include "support/temp_dir.h"
#include "support/files.h"

namespace varnoke {
namespace {

using testing::readFile;
using testing::writeFile;

TEST(CopyFileContent, CopiesExactlyAndRefusesShortSources) {
  testing::TempDir tmp;
  std::string data;
  // Bytes vary along the data, so a misplaced or repeated chunk would not match.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7));
  writeFile(tmp.sub("src"), data);
  UniqueFd in(::open(tmp.sub("src").c_str(), O_RDONLY));
  for (uint64_t length : {uint64_t{0}, uint64_t{1}, uint64_t{data.size()}}) {
    UniqueFd out(::open(tmp.sub("dst").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(copyFileContent(in.get(), out.get(), length)) << length;
    EXPECT_EQ(readFile(tmp.sub("dst")), data.substr(0, length)) << length;
  }
  UniqueFd out(::open(tmp.sub("dst").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
  EXPECT_FALSE(copyFileContent(in.get(), out.get(), data.size() + 1));
}

}  // namespace
}  // namespace varnoke
