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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// Stores `data` as part `number` the way a part upload does.
void storeContent(const UploadStaging& staging, int64_t number, const std::string& data) {
  auto file = staging.newPartFile();
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(writeAll(file->file.fd(), data));
  file->size = data.size();
  file->md5Hex = hexEncode(md5(data));
  auto stored = staging.storePart(number, std::move(*file));
  ASSERT_TRUE(stored) << stored.error().message;
}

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
  void SetUp() override {
    std::ofstream(tmp_.sub("serverconfig.json"))
        << "{\"s3_storage_path\": \"" + tmp_.sub("{username}") + "\"}";
    loadConfigFile(tmp_.sub("serverconfig.json"));
  }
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
  for (int i = 0; i < 20; ++i) ids.insert(createUploadStaging("alice"));
  EXPECT_EQ(ids.size(), 20u);
  for (const std::string& id : ids) {
    EXPECT_TRUE(isValidUploadId(id)) << id;
    EXPECT_EQ(id.size(), 16u) << id;
    struct stat st {};
    ASSERT_EQ(::stat((rootPath() + "/.tmp/" + id).c_str(), &st), 0) << id;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << id;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << id;
  }
}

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
    auto part = staging->openPart(c.number);
    ASSERT_TRUE(part) << c.name << ": " << part.error().message;
    ASSERT_EQ(part->has_value(), c.content.has_value()) << c.name;
    if (!c.content) continue;
    EXPECT_EQ((*part)->md5, md5(*c.content)) << c.name;
    EXPECT_EQ((*part)->size, c.content->size()) << c.name;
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

TEST_F(UploadStagingTest, DigestOfAnotherFileIsNotTrusted) {
  const std::string id = createUploadStaging("alice");
  const std::string dir = rootPath() + "/.tmp/" + id;
  auto staging = UploadStaging::open(root(), id);
  ASSERT_TRUE(staging);
  storeContent(*staging, 1, "recorded content");
  storeContent(*staging, 2, "second part");

  // A stop between the two renames: the part is new, its record still the old file's.
  std::ofstream(dir + "/new", std::ios::binary) << "replaced content";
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

  auto missing = UploadStaging::open(root(), "abc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sysErrno, ENOENT);
  auto invalid = UploadStaging::open(root(), "important");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().sysErrno, EINVAL);

  // A link named like an upload is not followed by the removal.
  std::filesystem::create_directories(tmp_.sub("elsewhere"));
  std::ofstream(tmp_.sub("elsewhere/keep"), std::ios::binary) << "keep";
  ASSERT_EQ(::symlink(tmp_.sub("elsewhere").c_str(), (rootPath() + "/.tmp/abcd").c_str()), 0);
  EXPECT_FALSE(UploadStaging::open(root(), "abcd"));
  removeUploadStaging(root(), "abcd");
  EXPECT_EQ(readFile(tmp_.sub("elsewhere/keep")), "keep");

  auto staging = UploadStaging::open(root(), id);
  ASSERT_TRUE(staging);
  storeContent(*staging, 1, "data");
  removeUploadStaging(root(), id);
  EXPECT_FALSE(std::filesystem::exists(rootPath() + "/.tmp/" + id));
  removeUploadStaging(root(), id);  // gone already: nothing happens
}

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
  removeRetiredStaging(stagingDir->get());
  EXPECT_EQ(entries(rootPath() + "/.tmp"),
            std::set<std::string>{std::string(kRetiredStagingPrefix) + "x"});
  EXPECT_EQ(readFile(tmp_.sub("elsewhere/keep")), "keep");
}

}  // namespace
}  // namespace varnoke::s3
