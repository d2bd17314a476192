/*
 * Tests the per-upload staging directories of multipart uploads: which upload ids are accepted,
 * the private directories created under the user root's .tmp, parts stored with an md5 record
 * beside them, the upload's metadata text, in-place slots for parts, and removal that does not
 * follow symbolic links. The fixture writes a configuration whose storage path holds a {username}
 * placeholder, so openUserRoot("alice") resolves to the temporary directory's alice folder, which
 * rootPath names directly. storeContent follows the same steps as a part upload: newPartFile,
 * write the bytes, fill in size and md5Hex, then storePart.
 */
#include "s3/backend/upload_staging.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/crypto.h"
#include "core/storage/temp_file.h"
#include "support/temp_dir.h"
#include "s3/backend/object_store.h"

namespace varnoke::s3 {
namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because the
// stream iterator then produces nothing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code overload makes a missing directory give an empty set instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// Stores `data` as part `number` the way a part upload does.
void storeContent(const UploadStaging& staging, int64_t number, const std::string& data) {
  // ASSERT in a void helper returns from the helper only, so a failed store here does not stop the
  // calling test by itself.
  auto file = staging.newPartFile();
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(writeAll(file->file.fd(), data));
  // The size and hex digest are filled in by the caller before storePart, so the record written
  // beside the part describes exactly the bytes written above.
  file->size = data.size();
  file->md5Hex = hexEncode(md5(data));
  auto stored = staging.storePart(number, std::move(*file));
  ASSERT_TRUE(stored) << stored.error().message;
}

// Accepted ids are lower-case hexadecimal with no leading zero and at most sixteen digits, sixteen
// being 64 bits; the retired prefix, path pieces such as "." or "/", and an embedded NUL all fail.
TEST(UploadId, OnlyTheFormTheServiceIssues) {
  struct Case {
    const char* name;
    std::string id;
    bool valid;
  };
  const Case kCases[] = {
      {"hexadecimal time", "17e3c0a1b2c3d4e5", true},
      {"short hexadecimal", "abc", true},
      {"any other piece", "abc.def", false},
      {"a word", "important", false},
      {"a directory name", "etc", false},
      {"upper case", "17E3C0A1B2C3D4E5", false},
      {"leading zero", "017e3c0a1b2c3d4e", false},
      {"longer than 64 bits", "17e3c0a1b2c3d4e5f", false},
      {"retired directory", std::string(kRetiredStagingPrefix) + "17e3c0a1b2c3d4e5", false},
      {"empty", "", false},
      {"dot", ".", false},
      {"dot dot", "..", false},
      {"climbing into a bucket", "../photos", false},
      {"slash inside", "a/b", false},
      {"NUL inside", std::string("a\0b", 3), false},
  };
  for (const Case& c : kCases) EXPECT_EQ(isValidUploadId(c.id), c.valid) << c.name;
}

// A storage root per test, found through the configuration as requests find it.
class UploadStagingTest : public ::testing::Test {
 protected:
  // The "{username}" placeholder in s3_storage_path makes each user's root a folder named after
  // the user inside the temporary directory.
  void SetUp() override {
    std::ofstream(tmp_.sub("serverconfig.json"))
        << "{\"s3_storage_path\": \"" + tmp_.sub("{username}") + "\"}";
    loadConfigFile(tmp_.sub("serverconfig.json"));
  }
  // Resetting the configuration keeps one test's storage path from leaking into the next.
  void TearDown() override { resetConfigForTesting(); }

  UserRoot root() {
    auto opened = openUserRoot("alice", true);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }
  std::string rootPath() const { return tmp_.sub("alice"); }

  testing::TempDir tmp_;
};

TEST_F(UploadStagingTest, HexTimeIdsAndPrivateDirectories) {
  std::set<std::string> ids;
  // Twenty ids created back to back must all differ, even though each is derived from the time.
  for (int i = 0; i < 20; ++i) ids.insert(createUploadStaging("alice"));
  EXPECT_EQ(ids.size(), 20u);
  for (const std::string& id : ids) {
    EXPECT_TRUE(isValidUploadId(id)) << id;
    // Sixteen digits is the longest form isValidUploadId accepts.
    EXPECT_EQ(id.size(), 16u) << id;
    struct stat st {};
    ASSERT_EQ(::stat((rootPath() + "/.tmp/" + id).c_str(), &st), 0) << id;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << id;
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared:
    // owner-only access.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << id;
  }
}

// Storing part 3 twice keeps only the second content, and part 0 may be stored empty; no temporary
// file may remain, either in .tmp or in the upload directory.
TEST_F(UploadStagingTest, StoresPartsWithTheirDigests) {
  const std::string id = createUploadStaging("alice");
  auto staging = UploadStaging::open(root(), id);
  ASSERT_TRUE(staging) << staging.error().message;

  storeContent(*staging, 3, "first content");
  storeContent(*staging, 3, "replacing content");
  storeContent(*staging, 0, "");
  EXPECT_EQ(entries(rootPath() + "/.tmp"), std::set<std::string>{id});  // no temporary file left
  EXPECT_EQ(entries(rootPath() + "/.tmp/" + id),
            (std::set<std::string>{"part.0", "part.0.md5", "part.3", "part.3.md5"}));
  EXPECT_EQ(readFile(rootPath() + "/.tmp/" + id + "/part.3"), "replacing content");

  struct Case {
    const char* name;
    int64_t number;
    std::optional<std::string> content;  // nullopt: not stored
  };
  const Case kCases[] = {
      {"replaced part", 3, "replacing content"},
      {"empty part zero", 0, ""},
      {"never stored", 4, std::nullopt},
  };
  for (const Case& c : kCases) {
    // openPart has two layers: the outer result fails on an error, and the inner optional is empty
    // for a part never stored, as with part 4 here.
    auto part = staging->openPart(c.number);
    ASSERT_TRUE(part) << c.name << ": " << part.error().message;
    ASSERT_EQ(part->has_value(), c.content.has_value()) << c.name;
    if (!c.content) continue;
    EXPECT_EQ((*part)->md5, md5(*c.content)) << c.name;
    EXPECT_EQ((*part)->size, c.content->size()) << c.name;
    // The buffer is larger than the longest content (17 bytes), so a read returning exactly the
    // content size shows that the file holds no extra bytes.
    char buf[64] = {};
    EXPECT_EQ(::pread((*part)->file.get(), buf, sizeof buf, 0),
              static_cast<ssize_t>(c.content->size()))
        << c.name;
    EXPECT_EQ(std::string(buf, c.content->size()), *c.content) << c.name;
  }
}

TEST_F(UploadStagingTest, KeepsTheUploadHeadersBesideTheParts) {
  const std::string id = createUploadStaging("alice");
  auto staging = UploadStaging::open(root(), id);
  ASSERT_TRUE(staging);
  // Before storeMetadata runs, readMetadata yields an empty string rather than an error.
  auto none = staging->readMetadata();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, "");

  ASSERT_TRUE(staging->storeMetadata(R"({"x-amz-meta-mtime":"1"})"));
  storeContent(*staging, 1, "part");
  EXPECT_EQ(entries(rootPath() + "/.tmp"), std::set<std::string>{id});  // no temporary file left
  auto stored = staging->readMetadata();
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, R"({"x-amz-meta-mtime":"1"})");
}

// Which parts land in place, and where, as parts arrive: the part size is set by part 1 or by
// the first part that is not smaller than one before it, and never changes; a part larger
// than it, part 0, and a part whose place already holds a recorded part are files of their
// own.
TEST_F(UploadStagingTest, PartSizeIsLearnedSafely) {
  // No real offset is negative, so -1 marks a part expected in a file of its own.
  constexpr int64_t kOwnFile = -1;
  struct Arrival {
    int64_t number;
    uint64_t size;
    int64_t offset;  // kOwnFile: a file of its own
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
  };
  // A part in place lies at (number - 1) times the part size: with size 10, part 3 is at 20. In
  // "short last part first" part 4 (4 bytes) comes with nothing before it and gets its own file,
  // then part 2 (10 bytes, not smaller) fixes the size at 10. In "part 0" part 2 (5 bytes) is
  // smaller than part 0 and gets its own file. In "a part sent again" the resent part 1 gets its
  // own file, the third arrival of 7 bytes takes offset 0 again, and part 2 still lands at 10, so
  // the size stays 10.
  const Case kCases[] = {
      {"part 1 first", {{1, 10, 0}, {3, 10, 20}, {2, 10, 10}, {4, 4, 30}}},
      {"short last part first", {{4, 4, kOwnFile}, {2, 10, 10}, {3, 10, 20}, {1, 10, 0}}},
      {"two full parts settle it", {{3, 10, kOwnFile}, {2, 10, 10}, {4, 2, 30}}},
      {"ever smaller parts", {{5, 4, kOwnFile}, {4, 3, kOwnFile}, {2, 10, 10}, {3, 10, 20}}},
      {"a larger part", {{1, 10, 0}, {2, 12, kOwnFile}, {3, 10, 20}}},
      {"part 0", {{0, 10, kOwnFile}, {2, 5, kOwnFile}, {1, 10, 0}}},
      // Once the record names the part file, the place is free again.
      {"a part sent again", {{1, 10, 0}, {1, 10, kOwnFile}, {1, 7, 0}, {2, 10, 10}}},
  };
  for (const Case& c : kCases) {
    // A fresh upload for each case, so the part size learned in one case does not carry into the
    // next.
    auto staging = UploadStaging::open(root(), createUploadStaging("alice"));
    ASSERT_TRUE(staging) << c.name;
    int index = 0;
    for (const Arrival& a : c.arrivals) {
      // Each arrival is filled with a different letter, so bytes overwritten by another part would
      // show in the read-back.
      const std::string data(a.size, static_cast<char>('a' + index++));
      // claimSlot fails, returns nullopt for a part that needs its own file, or returns a slot
      // giving the descriptor and offset to write at.
      auto slot = staging->claimSlot(a.number, a.size);
      ASSERT_TRUE(slot) << c.name << ": " << slot.error().message;
      ASSERT_EQ(slot->has_value(), a.offset != kOwnFile) << c.name << ", part " << a.number;
      if (*slot) {
        EXPECT_EQ((*slot)->offset(), static_cast<uint64_t>(a.offset)) << c.name;
        ASSERT_TRUE(pwriteAll((*slot)->fd(), data, (*slot)->offset()));
        // After writing at the slot's offset, storeInSlot records the part's size and digest.
        ASSERT_TRUE(staging->storeInSlot(a.number, **slot, a.size, hexEncode(md5(data))));
      } else {
        storeContent(*staging, a.number, data);
      }
      // The part reads back as sent, wherever it lies.
      auto part = staging->openPart(a.number);
      ASSERT_TRUE(part && *part) << c.name;
      EXPECT_EQ((*part)->place.has_value(), a.offset != kOwnFile) << c.name;
      std::string back(a.size, '\0');
      // The read uses offset() for both kinds of part, so a part in its own file must report the
      // offset where its bytes begin.
      EXPECT_EQ(
          ::pread((*part)->file.get(), back.data(), a.size, static_cast<off_t>((*part)->offset())),
          static_cast<ssize_t>(a.size));
      EXPECT_EQ(back, data) << c.name << ", part " << a.number;
      EXPECT_EQ((*part)->md5, md5(data)) << c.name;
    }
  }
}

// openPart must give the digest of the bytes actually in the part file, both when the md5 record
// belongs to an earlier file and when the record cannot be parsed.
TEST_F(UploadStagingTest, DigestOfAnotherFileIsNotTrusted) {
  const std::string id = createUploadStaging("alice");
  const std::string dir = rootPath() + "/.tmp/" + id;
  auto staging = UploadStaging::open(root(), id);
  ASSERT_TRUE(staging);
  storeContent(*staging, 1, "recorded content");
  storeContent(*staging, 2, "second part");

  // A stop between the two renames: the part is new, its record still the old file's.
  std::ofstream(dir + "/new", std::ios::binary) << "replaced content";
  // The rename replaces part.1 in one step and leaves part.1.md5 describing "recorded content".
  ASSERT_EQ(::rename((dir + "/new").c_str(), (dir + "/part.1").c_str()), 0);
  // A record that cannot be read.
  std::ofstream(dir + "/part.2.md5", std::ios::binary | std::ios::trunc) << "garbage";

  const std::pair<int64_t, std::string> kExpected[] = {{1, "replaced content"}, {2, "second part"}};
  for (const auto& [number, content] : kExpected) {
    auto part = staging->openPart(number);
    ASSERT_TRUE(part && *part) << number;
    EXPECT_EQ((*part)->md5, md5(content)) << number;
  }
}

TEST_F(UploadStagingTest, MissingUploadsAndRemoval) {
  const std::string id = createUploadStaging("alice");

  // "abc" is a well-formed id with no directory, hence ENOENT; "important" is refused as
  // malformed, hence EINVAL.
  auto missing = UploadStaging::open(root(), "abc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sysErrno, ENOENT);
  auto invalid = UploadStaging::open(root(), "important");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().sysErrno, EINVAL);

  // A link named like an upload is not followed by the removal.
  std::filesystem::create_directories(tmp_.sub("elsewhere"));
  std::ofstream(tmp_.sub("elsewhere/keep"), std::ios::binary) << "keep";
  // "abcd" is a valid id, so only the check on the entry's kind keeps open and removal away from
  // the link's target.
  ASSERT_EQ(::symlink(tmp_.sub("elsewhere").c_str(), (rootPath() + "/.tmp/abcd").c_str()), 0);
  EXPECT_FALSE(UploadStaging::open(root(), "abcd"));
  removeUploadStaging(root(), "abcd");
  EXPECT_EQ(readFile(tmp_.sub("elsewhere/keep")), "keep");

  auto staging = UploadStaging::open(root(), id);
  ASSERT_TRUE(staging);
  storeContent(*staging, 1, "data");
  removeUploadStaging(root(), id);
  EXPECT_FALSE(std::filesystem::exists(rootPath() + "/.tmp/" + id));
  // A second removal of an upload already gone must not fail the test.
  removeUploadStaging(root(), id);  // gone already: nothing happens
}

// removeRetiredStaging removes every retired-prefix directory in .tmp together with its contents,
// without following a link inside it; a symbolic link bearing the retired prefix is left in place,
// and the files its target holds are untouched.
TEST_F(UploadStagingTest, RetiredUploadsGoWithoutFollowingLinks) {
  std::filesystem::create_directories(tmp_.sub("elsewhere"));
  std::ofstream(tmp_.sub("elsewhere/keep"), std::ios::binary) << "keep";
  const std::string id = createUploadStaging("alice");
  auto staging = UploadStaging::open(root(), id);
  ASSERT_TRUE(staging);
  storeContent(*staging, 1, "data");
  ASSERT_EQ(
      ::symlink(tmp_.sub("elsewhere").c_str(), (rootPath() + "/.tmp/" + id + "/link").c_str()), 0);
  // What a stop between a completion's rename and the removal leaves, and a link of that form.
  const std::string retired = std::string(kRetiredStagingPrefix) + id;
  ASSERT_EQ(
      ::rename((rootPath() + "/.tmp/" + id).c_str(), (rootPath() + "/.tmp/" + retired).c_str()), 0);
  ASSERT_EQ(::symlink(tmp_.sub("elsewhere").c_str(),
                      (rootPath() + "/.tmp/" + std::string(kRetiredStagingPrefix) + "x").c_str()),
            0);
  auto stagingDir = root().openStaging(false);
  ASSERT_TRUE(stagingDir);
  // The removal works on the already opened staging directory handle, not on a path.
  removeRetiredStaging(stagingDir->get());
  EXPECT_EQ(entries(rootPath() + "/.tmp"),
            std::set<std::string>{std::string(kRetiredStagingPrefix) + "x"});
  EXPECT_EQ(readFile(tmp_.sub("elsewhere/keep")), "keep");
}

}  // namespace
}  // namespace varnoke::s3
