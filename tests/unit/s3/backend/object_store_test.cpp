/*
 * Tests the object storage layer. locateObject maps a bucket and key to a parent directory and
 * name under a user root and refuses non-canonical keys. openDirBeneath and openFileBeneath open
 * paths confined to a StorageRoot, with and without openat2. ObjectWrite stages content in the
 * user's .tmp directory, and its commit moves the content into the bucket and records size, etag
 * and owner in the objects table. ObjectWriteTest gives every test its own configuration and
 * database in a temporary directory, so results are checked on the files and rows themselves.
 */
#include "s3/backend/object_store.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/database/schema.h"
#include "core/open_beneath.h"
#include "core/temp_file.h"
#include "support/temp_dir.h"

namespace varnoke::s3 {
namespace {

// A file that cannot be opened reads as an empty string, since the failed stream ends the iterator
// at once.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// The error_code overload means a missing directory yields an empty list instead of throwing, so
// "staging is empty" also holds when .tmp was never created.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(LocateObject, CanonicalKeysOnly) {
  // A 256-byte segment, used below as a key that must be refused for length.
  const std::string longSegment(256, 'k');
  struct Case {
    const char* name;
    const char* bucket;
    const char* key;
    std::optional<std::string> parentRel;  // nullopt: refused
    const char* fileName;
    bool folder;
  };
  // A key ending in a slash is a folder marker: "x/y/" becomes directory y under b/x with folder
  // set. Empty, ".", ".." and leading-slash segments are refused, ".." even inside a longer key.
  // ".tmp" is refused as a bucket name, as is a bucket containing a slash.
  const Case kCases[] = {
      {"top-level key", "b", "a.txt", "b", "a.txt", false},
      {"nested key", "b", "x/y/a.txt", "b/x/y", "a.txt", false},
      {"folder marker", "b", "x/y/", "b/x", "y", true},
      {"odd characters", "b", "sp ace/+%☁.txt", "b/sp ace", "+%☁.txt", false},
      {"dots inside a name", "b", "a..b/c.", "b/a..b", "c.", false},
      {"empty key", "b", "", std::nullopt, "", false},
      {"only a slash", "b", "/", std::nullopt, "", false},
      {"leading slash", "b", "/a", std::nullopt, "", false},
      {"empty segment", "b", "a//b", std::nullopt, "", false},
      {"dot segment", "b", "a/./b", std::nullopt, "", false},
      {"climbing segment", "b", "a/../b", std::nullopt, "", false},
      {"climbing out", "b", "../x", std::nullopt, "", false},
      {"folder of dots", "b", "../", std::nullopt, "", false},
      {"staging area as bucket", ".tmp", "x", std::nullopt, "", false},
      {"bucket with slash", "a/b", "x", std::nullopt, "", false},
      {"segment too long", "b", longSegment.c_str(), std::nullopt, "", false},
  };
  for (const Case& c : kCases) {
    auto loc = locateObject("/srv/alice/", c.bucket, c.key);
    ASSERT_EQ(loc.has_value(), c.parentRel.has_value()) << c.name;
    if (!loc) continue;
    // The root is given with a trailing slash but comes back without it.
    EXPECT_EQ(loc->root, "/srv/alice") << c.name;
    EXPECT_EQ(loc->parentRel, *c.parentRel) << c.name;
    EXPECT_EQ(loc->name, c.fileName) << c.name;
    EXPECT_EQ(loc->folder, c.folder) << c.name;
    // For "x/y/a.txt" the path is "/srv/alice/" + "b/x/y" + "/" + "a.txt".
    EXPECT_EQ(loc->path, "/srv/alice/" + *c.parentRel + "/" + c.fileName) << c.name;
    EXPECT_EQ(loc->key, c.key) << c.name;
  }
}

TEST(ObjectKeyLock, SamePathSameMutex) {
  // Two equal paths built separately return the same mutex, so locking follows the path text, not
  // the string object.
  EXPECT_EQ(&objectKeyLock("/r/b/a"), &objectKeyLock(std::string("/r/b/") + "a"));
}

// Runs the confined opens against one tree: with openat2 first, then with the walk that
// stands in for it where the kernel lacks it (the switch cannot be undone, so one test).
TEST(OpenBeneath, CreatesAndRefusesLinksAndFilesWithAndWithoutOpenat2) {
  for (const bool withOpenat2 : {true, false}) {
    SCOPED_TRACE(withOpenat2 ? "openat2" : "walk");
    if (!withOpenat2) disableOpenat2ForTesting();
    testing::TempDir tmp;
    const std::string root = tmp.sub("root");
    auto opened = StorageRoot::open(root, true);
    ASSERT_TRUE(opened);
    const StorageRoot& rootDir = *opened;
    // Creating a nested path makes every missing level, and the new directory gets mode 0700.
    ASSERT_TRUE(openDirBeneath(rootDir, "b/x/y", true));
    struct stat st {};
    ASSERT_EQ(::stat((root + "/b/x/y").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    writeFile(root + "/b/file", "f");
    writeFile(tmp.sub("outside"), "secret");
    // The link points at the temporary directory that contains the root, so following it would
    // leave the confined tree.
    ASSERT_EQ(::symlink(tmp.path().c_str(), (root + "/b/link").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.sub("outside").c_str(), (root + "/b/filelink").c_str()), 0);
    struct Case {
      const char* name;
      const char* rel;
      bool create;
      int err;  // 0: opens
    };
    // A symbolic link is refused with ELOOP even though its target exists, whether it is the last
    // component or lies on the way. A regular file on the way gives ENOTDIR.
    const Case kDirCases[] = {
        {"existing", "b/x", false, 0},
        {"existing, creating", "b/x/y", true, 0},
        {"missing, not creating", "b/none", false, ENOENT},
        {"file in the way", "b/file/sub", true, ENOTDIR},
        {"symbolic link", "b/link", false, ELOOP},
        {"symbolic link on the way", "b/link/root", true, ELOOP},
    };
    for (const Case& c : kDirCases) {
      auto dir = openDirBeneath(rootDir, c.rel, c.create);
      if (c.err == 0) {
        EXPECT_TRUE(dir) << c.name;
      } else {
        ASSERT_FALSE(dir) << c.name;
        EXPECT_EQ(dir.error().sysErrno, c.err) << c.name << ": " << dir.error().message;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.sub("root/sub")));

    // File opens follow the same rules: a link as the final name and a linked directory on the way
    // both give ELOOP.
    const Case kFileCases[] = {
        {"file", "b/file", false, 0},
        {"missing", "b/none", false, ENOENT},
        {"link to a file outside", "b/filelink", false, ELOOP},
        {"through a linked directory", "b/link/outside", false, ELOOP},
        {"below a file", "b/file/x", false, ENOTDIR},
    };
    for (const Case& c : kFileCases) {
      auto file = openFileBeneath(rootDir, c.rel, O_RDONLY);
      if (c.err == 0) {
        ASSERT_TRUE(file) << c.name;
        char byte = 0;
        // The opened file must be the one written above, holding the single byte 'f'.
        EXPECT_EQ(::read(file->get(), &byte, 1), 1);
        EXPECT_EQ(byte, 'f');
      } else {
        ASSERT_FALSE(file) << c.name;
        EXPECT_EQ(file.error().sysErrno, c.err) << c.name << ": " << file.error().message;
      }
    }
  }
}

TEST(CopyFileContent, CopiesExactlyAndRefusesShortSources) {
  testing::TempDir tmp;
  std::string data;
  // Byte i holds i*7 truncated to char, so a copy taken from a wrong offset would not compare
  // equal.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7));
  writeFile(tmp.sub("src"), data);
  UniqueFd in(::open(tmp.sub("src").c_str(), O_RDONLY));
  // The input descriptor is reused for every length without a seek; the copies match only because
  // copyFileContent does not depend on where earlier copies left the file position.
  for (uint64_t length : {uint64_t{0}, uint64_t{1}, uint64_t{data.size()}}) {
    UniqueFd out(::open(tmp.sub("dst").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(copyFileContent(in.get(), out.get(), length)) << length;
    EXPECT_EQ(readFile(tmp.sub("dst")), data.substr(0, length)) << length;
  }
  UniqueFd out(::open(tmp.sub("dst").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
  // Asking for one byte more than the source holds makes the copy fail.
  EXPECT_FALSE(copyFileContent(in.get(), out.get(), data.size() + 1));
}

// A storage root and database of its own per test.
class ObjectWriteTest : public ::testing::Test {
 protected:
  // Points the storage path at the temporary directory, with {username} in it, so the test user's
  // files land in storage/alice. It then creates the database under the same directory.
  void SetUp() override {
    writeFile(tmp_.sub("serverconfig.json"),
              "{\"s3_storage_path\": \"" + tmp_.sub("storage/{username}") + "\"}");
    loadConfigFile(tmp_.sub("serverconfig.json"));
    initDBAt(tmp_.sub("config"));
  }
  // Clears the loaded configuration so later tests do not inherit this storage path.
  void TearDown() override { resetConfigForTesting(); }

  std::string bucketDir() const { return tmp_.sub("storage/alice/photos"); }
  std::string stagingDir() const { return tmp_.sub("storage/alice/.tmp"); }

  // "size etag owner" of the row, or "" when there is none.
  std::string row(const std::string& key) {
    std::string out;
    Status st = db().query("SELECT size, etag, owner FROM objects WHERE bucket = ? AND key = ?",
                           {std::string_view("photos"), std::string_view(key)},
                           [&](const Database::Row& r) {
                             out = r.str(0) + " " + r.str(1) + " " + r.str(2);
                             return false;
                           });
    EXPECT_TRUE(st);
    return out;
  }

  UserRoot root() {
    auto opened = UserRoot::open("alice", true);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }

  // Runs a complete upload: begin staging, write the body, then commit with the body's length and
  // the given etag; a write failure is returned as an internal error.
  S3Status put(const std::string& key, const std::string& data, const std::string& etag) {
    auto w = ObjectWrite::begin(root(), "photos", key);
    if (!w) return std::unexpected(w.error());
    if (auto st = writeAll(w->fd(), data); !st) return std::unexpected(internalError(st.error()));
    return w->commit(static_cast<int64_t>(data.size()), etag);
  }

  testing::TempDir tmp_;
};

TEST_F(ObjectWriteTest, CommitPlacesFileAndRow) {
  ASSERT_TRUE(put("a/b.txt", "first", "e1"));
  EXPECT_EQ(readFile(bucketDir() + "/a/b.txt"), "first");
  // "first" is 5 bytes, so the row reads size 5, etag e1 and the user as owner.
  EXPECT_EQ(row("a/b.txt"), "5 e1 alice");
  ASSERT_TRUE(put("a/b.txt", "second!", "e2"));
  EXPECT_EQ(readFile(bucketDir() + "/a/b.txt"), "second!");
  EXPECT_EQ(row("a/b.txt"), "7 e2 alice");
  // After a commit the staged file has been moved away, so nothing is left in staging.
  EXPECT_TRUE(entries(stagingDir()).empty());
}

TEST_F(ObjectWriteTest, DroppedWriteLeavesNothing) {
  ASSERT_TRUE(put("keep.txt", "kept", "k"));
  {
    auto w = ObjectWrite::begin(root(), "photos", "keep.txt");
    ASSERT_TRUE(w);
    ASSERT_TRUE(writeAll(w->fd(), "half of a new"));
    // While the write is open, exactly one staged file exists for it.
    ASSERT_EQ(entries(stagingDir()).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((stagingDir() + "/" + entries(stagingDir()).at(0)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // private until it becomes the object
  }
  // Leaving the scope without commit removes the staged file and leaves both the object and its
  // row as they were.
  EXPECT_TRUE(entries(stagingDir()).empty());
  EXPECT_EQ(readFile(bucketDir() + "/keep.txt"), "kept");
  EXPECT_EQ(row("keep.txt"), "4 k alice");
}

TEST_F(ObjectWriteTest, FailedRenamePutsPreviousRowBack) {
  struct Case {
    const char* name;
    bool hadObject;
  };
  for (const Case& c : {Case{"replacing an object", true}, Case{"new key", false}}) {
    const std::string key = std::string("r/") + (c.hadObject ? "old" : "new");
    if (c.hadObject) {
      ASSERT_TRUE(put(key, "previous", "p"));
      // Sets a fixed past time, so a restored row can be told apart from one updated by the failed
      // commit.
      ASSERT_TRUE(
          db().exec("UPDATE objects SET last_modified = '2020-01-02 03:04:05' "
                    "WHERE key = ?",
                    {std::string_view(key)}));
    }
    auto w = ObjectWrite::begin(root(), "photos", key);
    ASSERT_TRUE(w) << c.name;
    // Take the temporary file away so that the rename after the row update fails.
    for (const std::string& name : entries(stagingDir())) {
      ::unlink((stagingDir() + "/" + name).c_str());
    }
    auto st = w->commit(3, "new-tag");
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().code, S3Code::InternalError) << c.name;
    if (c.hadObject) {
      // "previous" is 8 bytes; the old size, etag, owner, time and file content must all survive
      // the failed rename.
      EXPECT_EQ(row(key), "8 p alice") << c.name;
      auto time = db().queryText("SELECT last_modified FROM objects WHERE key = ?",
                                 {std::string_view(key)});
      ASSERT_TRUE(time && *time);
      EXPECT_EQ(**time, "2020-01-02 03:04:05") << c.name;
      EXPECT_EQ(readFile(bucketDir() + "/" + key), "previous") << c.name;
    } else {
      // For a key that had no object, the row written during the commit is removed again.
      EXPECT_EQ(row(key), "") << c.name;
    }
  }
}

TEST_F(ObjectWriteTest, FoldersAndFilesDoNotOverlap) {
  ASSERT_TRUE(put("file", "f", "t"));
  ASSERT_TRUE(putFolderMarker(root(), "photos", "dir/", kEmptyContentEtag));
  // A folder marker's row has size 0 and the empty-content etag.
  EXPECT_EQ(row("dir/"), "0 d41d8cd98f00b204e9800998ecf8427e alice");

  struct Case {
    const char* name;
    const char* key;
    bool folder;
  };
  // A key may not be both a file and a folder, at any depth; each conflict is InvalidRequest and
  // leaves no row behind.
  const Case kConflicts[] = {
      {"file below a file", "file/sub", false},
      {"folder marker over a file", "file/", true},
      {"folder below a file", "file/sub/", true},
      {"file over a folder marker", "dir", false},
  };
  for (const Case& c : kConflicts) {
    auto st = c.folder ? putFolderMarker(root(), "photos", c.key, kEmptyContentEtag)
                       : put(c.key, "x", "x");
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().code, S3Code::InvalidRequest) << c.name << ": " << st.error().message;
    EXPECT_EQ(row(c.key), "") << c.name;
  }
  EXPECT_EQ(readFile(bucketDir() + "/file"), "f");

  // An empty directory without a marker row is only a leftover and gives way.
  std::filesystem::create_directories(bucketDir() + "/left/over");
  ASSERT_TRUE(put("left/over", "now a file", "n"));
  EXPECT_EQ(readFile(bucketDir() + "/left/over"), "now a file");
}

TEST_F(ObjectWriteTest, AdoptRenamesSpooledFile) {
  ASSERT_TRUE(std::filesystem::create_directories(stagingDir()));
  // The spooled content lives in the staging directory as a 0600 temporary file; its size of 12 is
  // the length of "spooled body".
  SpooledContent content;
  content.dir = UniqueFd(::open(stagingDir().c_str(), O_RDONLY | O_DIRECTORY));
  auto temp = createTempFileAt(content.dir.get(), 0600);
  ASSERT_TRUE(temp);
  ASSERT_TRUE(writeAll(temp->fd.get(), "spooled body"));
  struct stat before {};
  ASSERT_EQ(::fstat(temp->fd.get(), &before), 0);
  content.name = temp->name;
  content.fd = std::move(temp->fd);
  content.size = 12;

  auto w = ObjectWrite::begin(root(), "photos", "s.txt");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->adopt(std::move(content)));
  ASSERT_TRUE(w->commit(12, "s"));
  struct stat after {};
  ASSERT_EQ(::stat((bucketDir() + "/s.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // renamed, not copied
  // Commit widens the mode to include group and other read bits.
  EXPECT_NE(after.st_mode & 0044, 0u);     // no longer private to the service
  EXPECT_EQ(readFile(bucketDir() + "/s.txt"), "spooled body");
  EXPECT_TRUE(entries(stagingDir()).empty());
}

TEST_F(ObjectWriteTest, RefusesSymbolicLinksBelowTheRoot) {
  std::filesystem::create_directories(bucketDir());
  std::filesystem::create_directories(tmp_.sub("elsewhere"));
  // A link inside the bucket points to a directory outside the storage root.
  ASSERT_EQ(::symlink(tmp_.sub("elsewhere").c_str(), (bucketDir() + "/link").c_str()), 0);
  auto st = put("link/x.txt", "x", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, S3Code::InternalError);
  // The write through the link fails as InternalError, and nothing is created in the linked
  // directory.
  EXPECT_TRUE(entries(tmp_.sub("elsewhere")).empty());
}

}  // namespace
}  // namespace varnoke::s3
