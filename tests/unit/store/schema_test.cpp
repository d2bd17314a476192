// The schema of the metadata database: made whole in a new file, brought up to date from the
// tables of earlier versions without losing rows, and left alone when it is current.
#include "store/schema.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/sqlite_database.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace varnoke {
namespace {

// Opens a bare SQLite file without a store, so tests can create old table shapes before calling
// migrateSchema themselves.
std::unique_ptr<Database> openDb(const std::string& path) {
  Result<std::unique_ptr<Database>> db = SqliteDatabase::open(path);
  EXPECT_TRUE(db);
  return std::move(*db);
}

// "name type pk default" per column, in table order.
std::vector<std::string> columns(Database& database, const std::string& table) {
  std::vector<std::string> out;
  Status s = database.query(
      "SELECT name, type, pk, dflt_value FROM pragma_table_info(?)", {table},
      [&](const Database::Row& row) {
        out.push_back(row.str(0) + " " + row.str(1) + " " + row.str(2) + " " + row.str(3));
        return true;
      });
  EXPECT_TRUE(s) << s.error().message;
  return out;
}

// Joins every stored CREATE statement in name order, so any added table, index or column changes
// the text.
std::string schemaText(Database& database) {
  std::string text;
  Status s = database.query("SELECT sql FROM sqlite_master ORDER BY name", {},
                            [&](const Database::Row& row) {
                              text += row.str(0) + "\n";
                              return true;
                            });
  EXPECT_TRUE(s);
  return text;
}

// openStore creates the missing config directories and the database file; the expected lists fix
// the column order of a new database.
TEST(Schema, CreatesDirectoryAndTables) {
  testing::TempDir tmp;
  std::string configDir = tmp.sub("home/root/varnoke/config");
  std::unique_ptr<Store> store = openStore(configDir, tmp.sub("users"));
  EXPECT_TRUE(std::filesystem::exists(configDir + "/varnoke-s3.db"));
  EXPECT_EQ(store->database().engine(), "sqlite");
  EXPECT_EQ(
      columns(store->database(), "buckets"),
      (std::vector<std::string>{"name TEXT 1 ", "owner TEXT 0 ", "access_key TEXT 0 ",
                                "secret_key TEXT 0 ", "created_at TIMESTAMP 0 CURRENT_TIMESTAMP"}));
  EXPECT_EQ(columns(store->database(), "objects"),
            (std::vector<std::string>{"bucket TEXT 1 ", "key TEXT 2 ", "size INTEGER 0 ",
                                      "content_type TEXT 0 ", "etag TEXT 0 ",
                                      "last_modified TIMESTAMP 0 CURRENT_TIMESTAMP",
                                      "owner TEXT 0 ", "metadata TEXT 0 "}));
  EXPECT_EQ(
      columns(store->database(), "external_accounts"),
      (std::vector<std::string>{"name TEXT 1 ", "bucket TEXT 0 ", "access_key TEXT 0 ",
                                "secret_key TEXT 0 ", "endpoint TEXT 0 ", "token TEXT 0 ",
                                "owner TEXT 0 ", "created_at TIMESTAMP 0 CURRENT_TIMESTAMP"}));
  // The store is expected to switch the database to write-ahead logging.
  EXPECT_EQ(store->database().queryText("PRAGMA journal_mode").value_or(std::nullopt), "wal");
}

// A second migrateSchema must leave the schema text byte-identical and keep the row inserted in
// between.
TEST(Schema, SecondRunChangesNothing) {
  testing::TempDir tmp;
  auto database = openDb(tmp.sub("a.db"));
  ASSERT_TRUE(migrateSchema(*database));
  ASSERT_TRUE(database->exec("INSERT INTO buckets(name, owner) VALUES(?, ?)", {"b", "alice"}));
  std::string before = schemaText(*database);
  ASSERT_TRUE(migrateSchema(*database));
  EXPECT_EQ(schemaText(*database), before);
  EXPECT_EQ(
      database->queryText("SELECT owner FROM buckets WHERE name = ?", {"b"}).value_or(std::nullopt),
      "alice");
}

// New columns are appended after an old table's existing ones, so created_at stays third here
// while a new database has it last; the old row gets NULL keys.
TEST(Schema, OldBucketsTableGainsKeyColumns) {
  testing::TempDir tmp;
  auto database = openDb(tmp.sub("old.db"));
  ASSERT_TRUE(database->exec(
      "CREATE TABLE buckets (name TEXT PRIMARY KEY, owner TEXT, created_at TIMESTAMP DEFAULT "
      "CURRENT_TIMESTAMP)"));
  ASSERT_TRUE(database->exec("INSERT INTO buckets(name, owner) VALUES('old', 'bob')"));
  ASSERT_TRUE(migrateSchema(*database));
  EXPECT_EQ(columns(*database, "buckets"),
            (std::vector<std::string>{"name TEXT 1 ", "owner TEXT 0 ",
                                      "created_at TIMESTAMP 0 CURRENT_TIMESTAMP",
                                      "access_key TEXT 0 ", "secret_key TEXT 0 "}));
  int rows = 0;
  ASSERT_TRUE(database->query("SELECT owner, access_key, secret_key FROM buckets", {},
                              [&](const Database::Row& row) {
                                ++rows;
                                EXPECT_EQ(row.str(0), "bob");
                                EXPECT_TRUE(row.isNull(1));
                                EXPECT_TRUE(row.isNull(2));
                                return true;
                              }));
  EXPECT_EQ(rows, 1);
}

// metadata is added as the last column; the old row keeps its size and etag and gets NULL
// metadata.
TEST(Schema, OldObjectsTableGainsMetadataColumn) {
  testing::TempDir tmp;
  auto database = openDb(tmp.sub("old.db"));
  ASSERT_TRUE(database->exec(
      "CREATE TABLE objects (bucket TEXT, key TEXT, size INTEGER, content_type TEXT, etag TEXT, "
      "last_modified TIMESTAMP DEFAULT CURRENT_TIMESTAMP, owner TEXT, PRIMARY KEY(bucket, key))"));
  ASSERT_TRUE(database->exec(
      "INSERT INTO objects(bucket, key, size, etag, owner) VALUES('b', 'k', 3, 'e', 'bob')"));
  ASSERT_TRUE(migrateSchema(*database));
  EXPECT_EQ(columns(*database, "objects").back(), "metadata TEXT 0 ");
  int rows = 0;
  ASSERT_TRUE(database->query("SELECT size, etag, metadata FROM objects", {},
                              [&](const Database::Row& row) {
                                ++rows;
                                EXPECT_EQ(row.int64(0), 3);
                                EXPECT_EQ(row.str(1), "e");
                                EXPECT_TRUE(row.isNull(2));
                                return true;
                              }));
  EXPECT_EQ(rows, 1);
}

// openStore is expected to end the process with exit code 1 and a [DB] Init error message when the
// database cannot be created. The threadsafe style runs the child by re-executing the test binary,
// so the exit does not end the main run.
TEST(SchemaDeathTest, UnwritableConfigDirStopsWithInitError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir tmp;
  std::ofstream(tmp.sub("file")) << "x";
  // A regular file where a directory should be: nothing can be created below it.
  EXPECT_EXIT(openStore(tmp.sub("file/config"), tmp.sub("users")), ::testing::ExitedWithCode(1),
              "\\[DB\\] Init error: unable to open database file");
}

}  // namespace
}  // namespace varnoke
