/*
 * Tests ObjectWrite, which stages an object's bytes in a private temporary file under the user's
 * .tmp directory; on commit it updates the objects row and renames the file into the bucket. Each
 * test gets its own config, storage root and store from the fixture, and put() runs the usual
 * begin, write and commit sequence. A commit journals its change in object_commits before the
 * rename and clears it afterwards; reconcileObjectCommits replays leftover entries as a restart
 * would. Other cases cover rollback after a failed rename, file and folder-marker conflicts,
 * adopting a spooled file, refusing symbolic links, and caller-chosen rows and directory modes.
 */
#include "store/object_write.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/database/database.h"
#include "core/storage/temp_file.h"
#include "store/schema.h"
#include "store/store.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnoke {
namespace {

using testing::entries;
using testing::readFile;
using testing::writeFile;

constexpr std::string_view kContentType = "application/octet-stream";
// The entity tag these tests give to zero-size folder markers.
constexpr std::string_view kEmptyEtag = "d41d8cd98f00b204e9800998ecf8427e";

// A storage root and database of its own per test.
class ObjectWriteTest : public ::testing::Test {
 protected:
  // The storage path has a {username} placeholder, so the test user's files land under
  // storage/<user> in the temp directory; the config is loaded before the store is opened.
  void SetUp() override {
    writeFile(tmp_.sub("serverconfig.json"),
              "{\"s3_storage_path\": \"" + tmp_.sub("storage/{username}") + "\"}");
    loadConfigFile(tmp_.sub("serverconfig.json"));
    store_ = openStore(tmp_.sub("config"), tmp_.sub("users"));
  }
  // The loaded config is shared by the whole process, so it is reset to keep the next test from
  // seeing this temp directory.
  void TearDown() override { resetConfigForTesting(); }

  // Both paths follow from the {username} template: the bucket is a directory in the user's
  // storage, and .tmp beside it is where ObjectWrite stages files.
  std::string bucketDir() const { return tmp_.sub("storage/alice/photos"); }
  std::string stagingDir() const { return tmp_.sub("storage/alice/.tmp"); }

  // "size etag owner" of the row, or "" when there is none; a NULL etag reads as "NULL".
  std::string row(const std::string& key) {
    std::string out;
    // Returning false from the callback stops after the first row; (bucket, key) is the table's
    // primary key, so there is at most one row.
    Status st = store().database().query(
        "SELECT size, etag, owner FROM objects WHERE bucket = ? AND key = ?",
        {std::string_view("photos"), std::string_view(key)}, [&](const Database::Row& r) {
          // text(1) is empty for SQL NULL, which is how a missing etag is told apart from an empty
          // one.
          out = r.str(0) + " " + std::string(r.text(1).value_or("NULL")) + " " + r.str(2);
          return false;
        });
    EXPECT_TRUE(st);
    return out;
  }

  UserRoot root() {
    auto opened = UserRoot::open("alice", true, "[TEST]");
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }

  // Writes the whole body through the staged descriptor and commits a row sized to the body, so
  // "first" gives size 5; the first failing step's error is returned as it is.
  Status put(const std::string& key, const std::string& data, const std::string& etag) {
    auto w = ObjectWrite::begin(store(), root(), "photos", key);
    if (!w) return std::unexpected(w.error());
    if (auto st = writeAll(w->fd(), data); !st) return st;
    return w->commit(ObjectRow{static_cast<int64_t>(data.size()), kContentType, etag});
  }

  Store& store() { return *store_; }

  testing::TempDir tmp_;
  std::unique_ptr<Store> store_;
};

// Replacing a key overwrites both the file and the row, and neither commit leaves anything in the
// staging directory.
TEST_F(ObjectWriteTest, CommitPlacesFileAndRow) {
  ASSERT_TRUE(put("a/b.txt", "first", "e1"));
  EXPECT_EQ(readFile(bucketDir() + "/a/b.txt"), "first");
  EXPECT_EQ(row("a/b.txt"), "5 e1 alice");
  ASSERT_TRUE(put("a/b.txt", "second!", "e2"));
  EXPECT_EQ(readFile(bucketDir() + "/a/b.txt"), "second!");
  EXPECT_EQ(row("a/b.txt"), "7 e2 alice");
  EXPECT_TRUE(entries(stagingDir()).empty());
}

// A commit cut short between its row and its rename, as a crash leaves it: the journal entry
// and the new row are there, the file at the path is not the journalled one. The next start
// puts the previous row back (or removes a row that had none); an entry whose file did
// arrive keeps its row. Either way the journal is emptied.
TEST_F(ObjectWriteTest, StartUndoesCommitsCutShortBeforeTheirRename) {
  // done.txt is committed for real so that its actual inode can be journalled as a file that did
  // arrive.
  ASSERT_TRUE(put("kept.txt", "old", "e-old"));
  ASSERT_TRUE(put("done.txt", "arrived", "e-done"));
  struct stat done {};
  ASSERT_EQ(::stat((bucketDir() + "/done.txt").c_str(), &done), 0);
  struct Case {
    std::string key;
    int64_t inode;
    std::optional<std::string> previous;
    std::string expected;
  };
  // kept.txt and new.txt are journalled with inode 1, not the inode of the file at their path, so
  // they count as cut short: kept.txt gets its row back from the previous JSON, and new.txt, with
  // no previous, loses its row.
  const std::vector<Case> cases = {
      {"kept.txt", 1,
       R"({"size":3,"content_type":"application/octet-stream","etag":"e-old",)"
       R"("last_modified":"2026-01-01 00:00:00","owner":"alice","metadata":"{\"x-amz-meta-a\":\"1\"}"})",
       "3 e-old alice"},
      {"new.txt", 1, std::nullopt, ""},
      // The file at the path is the journalled one: the write arrived.
      {"done.txt", static_cast<int64_t>(done.st_ino), std::nullopt, "99 e-new alice"},
  };
  for (const Case& c : cases) {
    // Each entry first gets the half-done commit's row, size 99 and etag e-new, which only
    // done.txt should keep.
    ASSERT_TRUE(store().database().exec(
        "INSERT OR REPLACE INTO objects (bucket, key, size, content_type, etag, "
        "owner) VALUES ('photos', ?, 99, 'x', 'e-new', 'alice')",
        {std::string_view(c.key)}));
    const std::string path = bucketDir() + "/" + c.key;
    // A null previous marks a key that had no row before the commit.
    Database::Value previous = nullptr;
    if (c.previous) previous = std::string_view(*c.previous);
    ASSERT_TRUE(store().database().exec(
        "INSERT INTO object_commits (path, inode, bucket, key, previous) "
        "VALUES (?, ?, 'photos', ?, ?)",
        {std::string_view(path), c.inode, std::string_view(c.key), previous}));
  }
  // Runs the same reconciliation the next start would run.
  reconcileObjectCommits(store());
  for (const Case& c : cases) EXPECT_EQ(row(c.key), c.expected) << c.key;
  // The stored upload headers come back with the row.
  auto metadata =
      store().database().queryText("SELECT metadata FROM objects WHERE key = 'kept.txt'");
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->value_or("NULL"), R"({"x-amz-meta-a":"1"})");
  // All three entries are removed, whether they were undone or kept.
  auto left = store().database().queryInt64("SELECT COUNT(*) FROM object_commits");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->value_or(-1), 0);
}

// Ordinary commits leave no journal entry behind.
TEST_F(ObjectWriteTest, CommitsClearTheirJournalEntries) {
  ASSERT_TRUE(put("a.txt", "one", "e1"));
  ASSERT_TRUE(put("a.txt", "two", "e2"));
  auto left = store().database().queryInt64("SELECT COUNT(*) FROM object_commits");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->value_or(-1), 0);
}

// Dropping an uncommitted write must leave the existing file and row alone and remove its staged
// file.
TEST_F(ObjectWriteTest, DroppedWriteLeavesNothing) {
  ASSERT_TRUE(put("keep.txt", "kept", "k"));
  {
    auto w = ObjectWrite::begin(store(), root(), "photos", "keep.txt");
    ASSERT_TRUE(w);
    ASSERT_TRUE(writeAll(w->fd(), "half of a new"));
    ASSERT_EQ(entries(stagingDir()).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((stagingDir() + "/" + entries(stagingDir()).at(0)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // private until it becomes the object
  }
  // Leaving the scope destroyed the uncommitted ObjectWrite, and with it the staged file.
  EXPECT_TRUE(entries(stagingDir()).empty());
  EXPECT_EQ(readFile(bucketDir() + "/keep.txt"), "kept");
  EXPECT_EQ(row("keep.txt"), "4 k alice");
}

// Deleting the staged file makes the rename fail with ENOENT after the row was already changed;
// the commit must then restore the old row, last_modified included, or delete the row of a new
// key.
TEST_F(ObjectWriteTest, FailedRenamePutsPreviousRowBack) {
  struct Case {
    const char* name;
    bool hadObject;
  };
  for (const Case& c : {Case{"replacing an object", true}, Case{"new key", false}}) {
    const std::string key = std::string("r/") + (c.hadObject ? "old" : "new");
    // A fixed last_modified lets the test tell a restored row from one rewritten with a fresh
    // timestamp.
    if (c.hadObject) {
      ASSERT_TRUE(put(key, "previous", "p"));
      ASSERT_TRUE(
          store().database().exec("UPDATE objects SET last_modified = '2020-01-02 03:04:05' "
                                  "WHERE key = ?",
                                  {std::string_view(key)}));
    }
    auto w = ObjectWrite::begin(store(), root(), "photos", key);
    ASSERT_TRUE(w) << c.name;
    // Take the temporary file away so that the rename after the row update fails.
    for (const std::string& name : entries(stagingDir())) {
      ::unlink((stagingDir() + "/" + name).c_str());
    }
    auto st = w->commit(ObjectRow{3, kContentType, "new-tag"});
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().sysErrno, ENOENT) << c.name << ": " << st.error().message;
    // A failed rename is an I/O error, not a key conflict.
    EXPECT_FALSE(isObjectKeyConflict(st.error())) << c.name;
    if (c.hadObject) {
      EXPECT_EQ(row(key), "8 p alice") << c.name;
      auto time = store().database().queryText("SELECT last_modified FROM objects WHERE key = ?",
                                               {std::string_view(key)});
      ASSERT_TRUE(time && *time);
      EXPECT_EQ(**time, "2020-01-02 03:04:05") << c.name;
      EXPECT_EQ(readFile(bucketDir() + "/" + key), "previous") << c.name;
    } else {
      EXPECT_EQ(row(key), "") << c.name;
    }
  }
}

// A key cannot be both a file and a directory on its path. Writes that need an existing file as a
// directory fail with ENOTDIR, and a file over a folder marker fails with EISDIR. None of them
// leaves a row, and the existing file keeps its content.
TEST_F(ObjectWriteTest, FoldersAndFilesDoNotOverlap) {
  ASSERT_TRUE(put("file", "f", "t"));
  // A folder-marker key ends in '/' and is stored as a zero-size row.
  ASSERT_TRUE(putFolderMarker(store(), root(), "photos", "dir/", {0, kContentType, kEmptyEtag}));
  EXPECT_EQ(row("dir/"), "0 d41d8cd98f00b204e9800998ecf8427e alice");

  struct Case {
    const char* name;
    const char* key;
    bool folder;
    int err;
    const char* message;
  };
  const Case kConflicts[] = {
      {"file below a file", "file/sub", false, ENOTDIR,
       "Object key conflicts with an existing object on its path: file/sub"},
      {"folder marker over a file", "file/", true, ENOTDIR,
       "Object key conflicts with an existing object on its path: file/"},
      {"folder below a file", "file/sub/", true, ENOTDIR,
       "Object key conflicts with an existing object on its path: file/sub/"},
      {"file over a folder marker", "dir", false, EISDIR,
       "Object key conflicts with an existing folder: dir"},
  };
  for (const Case& c : kConflicts) {
    auto st = c.folder
                  ? putFolderMarker(store(), root(), "photos", c.key, {0, kContentType, kEmptyEtag})
                  : put(c.key, "x", "x");
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().sysErrno, c.err) << c.name << ": " << st.error().message;
    EXPECT_EQ(st.error().message, c.message) << c.name;
    EXPECT_TRUE(isObjectKeyConflict(st.error())) << c.name;
    EXPECT_EQ(row(c.key), "") << c.name;
  }
  EXPECT_EQ(readFile(bucketDir() + "/file"), "f");

  // An empty directory without a marker row is only a leftover and gives way.
  std::filesystem::create_directories(bucketDir() + "/left/over");
  // The empty left/over directory has no marker row, so it is replaced by the new file.
  ASSERT_TRUE(put("left/over", "now a file", "n"));
  EXPECT_EQ(readFile(bucketDir() + "/left/over"), "now a file");
}

// A body already written to a TempFile in the staging directory is adopted rather than copied;
// after commit, the same inode at the object path shows it was renamed into place.
TEST_F(ObjectWriteTest, AdoptRenamesSpooledFile) {
  ASSERT_TRUE(std::filesystem::create_directories(stagingDir()));
  auto temp =
      TempFile::create(UniqueFd(::open(stagingDir().c_str(), O_RDONLY | O_DIRECTORY)), 0600);
  ASSERT_TRUE(temp);
  ASSERT_TRUE(writeAll(temp->fd(), "spooled body"));
  struct stat before {};
  ASSERT_EQ(::fstat(temp->fd(), &before), 0);

  auto w = ObjectWrite::begin(store(), root(), "photos", "s.txt");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->adopt(std::move(*temp), 12));
  ASSERT_TRUE(w->commit(ObjectRow{12, kContentType, "s"}));
  struct stat after {};
  ASSERT_EQ(::stat((bucketDir() + "/s.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // renamed, not copied
  EXPECT_NE(after.st_mode & 0044, 0u);     // no longer private to the service
  EXPECT_EQ(readFile(bucketDir() + "/s.txt"), "spooled body");
  EXPECT_TRUE(entries(stagingDir()).empty());
}

// A symbolic link inside the bucket that points elsewhere is refused with ELOOP rather than
// followed, and nothing is written at its target.
TEST_F(ObjectWriteTest, RefusesSymbolicLinksBelowTheRoot) {
  std::filesystem::create_directories(bucketDir());
  std::filesystem::create_directories(tmp_.sub("elsewhere"));
  ASSERT_EQ(::symlink(tmp_.sub("elsewhere").c_str(), (bucketDir() + "/link").c_str()), 0);
  auto st = put("link/x.txt", "x", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().sysErrno, ELOOP) << st.error().message;
  EXPECT_FALSE(isObjectKeyConflict(st.error()));
  EXPECT_TRUE(entries(tmp_.sub("elsewhere")).empty());
}

// A regular file where .tmp belongs makes the write fail with a not-a-directory error; this must
// not be reported as a key conflict, and no row is left.
TEST_F(ObjectWriteTest, AnUnusableStagingAreaIsNoKeyConflict) {
  std::filesystem::create_directories(bucketDir());
  writeFile(stagingDir(), "a file where the staging area belongs");
  auto st = put("a.txt", "x", "x");
  ASSERT_FALSE(st);
  EXPECT_FALSE(isObjectKeyConflict(st.error())) << st.error().message;
  EXPECT_NE(st.error().message.find("not a directory"), std::string::npos) << st.error().message;
  EXPECT_EQ(row("a.txt"), "");
}

// What writers other than the S3 side choose: the row's content type and no entity tag (panel
// uploads), no row at all (proxy uploads), the mode of the directories made on the way.
TEST_F(ObjectWriteTest, CallerChosenRowsAndDirectoryModes) {
  // The fifth argument sets the mode of the directories created on the way to the key, here 0755
  // for shared.
  auto w = ObjectWrite::begin(store(), root(), "photos", "shared/p.png", 0755);
  ASSERT_TRUE(w) << w.error().message;
  ASSERT_TRUE(writeAll(w->fd(), "png"));
  // A std::nullopt etag is stored as SQL NULL, which row() shows as NULL.
  ASSERT_TRUE(w->commit(ObjectRow{3, "image/png", std::nullopt}));
  EXPECT_EQ(row("shared/p.png"), "3 NULL alice");
  auto type = store().database().queryText("SELECT content_type FROM objects WHERE key = ?",
                                           {std::string_view("shared/p.png")});
  ASSERT_TRUE(type && *type);
  EXPECT_EQ(**type, "image/png");
  struct stat st {};
  ASSERT_EQ(::stat((bucketDir() + "/shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~::umask(::umask(0)));

  auto fileOnly = ObjectWrite::begin(store(), root(), "photos", "shared/p.png");
  ASSERT_TRUE(fileOnly);
  ASSERT_TRUE(writeAll(fileOnly->fd(), "new bytes"));
  // Committing std::nullopt replaces only the file; the row keeps its old size of 3.
  ASSERT_TRUE(fileOnly->commit(std::nullopt));
  EXPECT_EQ(readFile(bucketDir() + "/shared/p.png"), "new bytes");
  EXPECT_EQ(row("shared/p.png"), "3 NULL alice");  // the row is the caller's business

  auto noRow = ObjectWrite::begin(store(), root(), "photos", "loose.txt");
  ASSERT_TRUE(noRow);
  // Committing with nothing written gives an empty file and, with no row given, no database row.
  ASSERT_TRUE(noRow->commit(std::nullopt));
  EXPECT_EQ(readFile(bucketDir() + "/loose.txt"), "");
  EXPECT_EQ(row("loose.txt"), "");
}

}  // namespace
}  // namespace varnoke
