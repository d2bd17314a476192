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

#include "core/crypto.h"
#include "core/temp_file.h"
#include "core/test_temp_dir.h"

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
  ASSERT_TRUE(writeAll(file->fd.get(), data));
  file->size = data.size();
  file->md5Hex = hexEncode(md5(data));
  auto stored = staging.storePart(number, std::move(*file));
  ASSERT_TRUE(stored) << stored.error().message;
}

TEST(UploadId, SinglePathPieceOnly) {
  struct Case {
    const char* name;
    std::string id;
    bool valid;
  };
  const Case kCases[] = {
      {"hexadecimal time", "17e3c0a1b2c3d4e5", true},
      {"any other piece", "abc.def", true},
      {"empty", "", false},
      {"dot", ".", false},
      {"dot dot", "..", false},
      {"climbing into a bucket", "../photos", false},
      {"slash inside", "a/b", false},
      {"NUL inside", std::string("a\0b", 3), false},
      {"longer than a name", std::string(256, 'a'), false},
  };
  for (const Case& c : kCases) EXPECT_EQ(isValidUploadId(c.id), c.valid) << c.name;
}

TEST(CreateUploadStaging, HexTimeIdsAndPrivateDirectories) {
  testing::TempDir tmp;
  const std::string root = tmp.sub("alice");
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.insert(createUploadStaging(root));
  EXPECT_EQ(ids.size(), 20u);
  for (const std::string& id : ids) {
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id.size(), 16u) << id;
    struct stat st {};
    ASSERT_EQ(::stat((root + "/.tmp/" + id).c_str(), &st), 0) << id;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << id;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << id;
  }
}

TEST(UploadStaging, StoresPartsWithTheirDigests) {
  testing::TempDir tmp;
  const std::string root = tmp.sub("alice");
  const std::string id = createUploadStaging(root);
  auto staging = UploadStaging::open(root, id);
  ASSERT_TRUE(staging) << staging.error().message;

  storeContent(*staging, 3, "first content");
  storeContent(*staging, 3, "replacing content");
  storeContent(*staging, 0, "");
  EXPECT_EQ(entries(root + "/.tmp"), std::set<std::string>{id});  // no temporary file left
  EXPECT_EQ(entries(root + "/.tmp/" + id),
            (std::set<std::string>{"part.0", "part.0.md5", "part.3", "part.3.md5"}));
  EXPECT_EQ(readFile(root + "/.tmp/" + id + "/part.3"), "replacing content");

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

TEST(UploadStaging, DigestOfAnotherFileIsNotTrusted) {
  testing::TempDir tmp;
  const std::string root = tmp.sub("alice");
  const std::string id = createUploadStaging(root);
  const std::string dir = root + "/.tmp/" + id;
  auto staging = UploadStaging::open(root, id);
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

TEST(UploadStaging, MissingUploadsAndRemoval) {
  testing::TempDir tmp;
  const std::string root = tmp.sub("alice");
  const std::string id = createUploadStaging(root);

  auto missing = UploadStaging::open(root, "abc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sysErrno, ENOENT);

  // A link named like an upload is not followed by the removal.
  std::filesystem::create_directories(tmp.sub("elsewhere"));
  std::ofstream(tmp.sub("elsewhere/keep"), std::ios::binary) << "keep";
  ASSERT_EQ(::symlink(tmp.sub("elsewhere").c_str(), (root + "/.tmp/link").c_str()), 0);
  EXPECT_FALSE(UploadStaging::open(root, "link"));
  removeUploadStaging(root, "link");
  EXPECT_EQ(readFile(tmp.sub("elsewhere/keep")), "keep");

  auto staging = UploadStaging::open(root, id);
  ASSERT_TRUE(staging);
  storeContent(*staging, 1, "data");
  removeUploadStaging(root, id);
  EXPECT_FALSE(std::filesystem::exists(root + "/.tmp/" + id));
  removeUploadStaging(root, id);  // gone already: nothing happens
}

}  // namespace
}  // namespace varnoke::s3
