/*
 * Tests the Database interface through SqliteDatabase: parameter binding and typed reads, error
 * messages, write transactions, and many threads writing and reading one file at once. exec
 * returns the number of changed rows. query calls a row callback until it returns false. queryText
 * and queryInt64 give an optional inside a Result, and a query that matches no row gives nullopt.
 * A last test checks numberPlaceholders, which rewrites ? markers as numbered $n markers outside
 * quoted text.
 */
#include "core/database/sqlite_database.h"

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/postgres_database.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace varnoke {
namespace {

// EXPECT rather than ASSERT, because the helper returns a value; a failed open is recorded as a
// test failure.
std::unique_ptr<Database> openDb(const std::string& path) {
  Result<std::unique_ptr<Database>> db = SqliteDatabase::open(path);
  EXPECT_TRUE(db);
  return std::move(*db);
}

TEST(Database, BindsValuesAndReadsThemBack) {
  testing::TempDir tmp;
  auto database = openDb(tmp.sub("t.db"));
  ASSERT_TRUE(database->exec("CREATE TABLE t (k TEXT PRIMARY KEY, i INTEGER, r REAL, n TEXT)"));
  // Bound as a value, the quote, semicolon and comment marker are stored literally. The later
  // lookup by this key finds the row, which also shows the table was not dropped.
  const std::string hostile = "x'); DROP TABLE t; --";
  // 1 << 40 does not fit in 32 bits, so this checks 64-bit binding; nullptr binds NULL.
  ASSERT_TRUE(database->exec("INSERT INTO t VALUES(?, ?, ?, ?)",
                             {hostile, int64_t{1} << 40, 2.5, nullptr}));
  ASSERT_TRUE(database->exec("INSERT INTO t VALUES(?, ?, ?, ?)",
                             {std::string_view(), 7, 0.0, std::string_view("")}));
  Result<int64_t> changed = database->exec("UPDATE t SET i = i + 1");
  ASSERT_TRUE(changed);
  // The update touched both rows, so exec reports 2 changed rows.
  EXPECT_EQ(*changed, 2);

  int rows = 0;
  ASSERT_TRUE(database->query("SELECT k, i, r, n FROM t WHERE k = ?", {hostile},
                              [&](const Database::Row& row) {
                                ++rows;
                                EXPECT_EQ(row.text(0), hostile);
                                EXPECT_EQ(row.int64(1), (int64_t{1} << 40) + 1);
                                EXPECT_EQ(row.real(2), 2.5);
                                EXPECT_TRUE(row.isNull(3));
                                EXPECT_EQ(row.text(3), std::nullopt);
                                return true;
                              }));
  EXPECT_EQ(rows, 1);
  // An empty text stays text, not NULL.
  EXPECT_EQ(database->queryText("SELECT n FROM t WHERE k = ?", {""}).value_or(std::nullopt), "");
  // 7 plus the 1 added by the update.
  EXPECT_EQ(database->queryInt64("SELECT i FROM t WHERE k = ?", {""}).value_or(std::nullopt), 8);
  // value_or("x") yields "x" only on an error; a query that matches no row succeeds with nullopt.
  EXPECT_EQ(database->queryText("SELECT n FROM t WHERE k = 'none'").value_or("x"), std::nullopt);

  int seen = 0;
  // Returning false after the first row stops the scan, and query still reports success.
  ASSERT_TRUE(database->query("SELECT k FROM t", {}, [&](const Database::Row&) {
    ++seen;
    return false;
  }));
  EXPECT_EQ(seen, 1);
}

TEST(Database, ReportsErrorsWithSqliteText) {
  testing::TempDir tmp;
  auto database = openDb(tmp.sub("t.db"));
  ASSERT_TRUE(database->exec("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  struct Case {
    const char* name;
    Status status;
    const char* message;
  };
  // Drops the row count, so exec results can sit beside query's Status in one table.
  auto asStatus = [](Result<int64_t> r) -> Status {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Case kCases[] = {
      {"missing table", asStatus(database->exec("DELETE FROM nope")), "no such table: nope"},
      {"two statements", asStatus(database->exec("DELETE FROM t; DROP TABLE t")),
       "more than one SQL statement in one call"},
      {"parameter count", asStatus(database->exec("DELETE FROM t WHERE k = ?")),
       "statement takes 1 parameters, 0 given"},
      {"query syntax", database->query("SELEC 1", {}, [](const Database::Row&) { return true; }),
       "near \"SELEC\": syntax error"},
  };
  for (const Case& c : kCases) {
    ASSERT_FALSE(c.status) << c.name;
    EXPECT_EQ(c.status.error().message, c.message) << c.name;
  }
  EXPECT_TRUE(database->queryText("SELECT count(*) FROM t"));  // table survived
}

TEST(Database, WriteTransactionCommitsOrRollsBackAsOne) {
  testing::TempDir tmp;
  auto database = openDb(tmp.sub("tx.db"));
  ASSERT_TRUE(database->exec("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)"));
  ASSERT_TRUE(database->exec("INSERT INTO t VALUES ('a', 1)"));
  auto valueOf = [&](const char* key) {
    return database->queryInt64("SELECT v FROM t WHERE k = ?", {key}).value_or(std::nullopt);
  };

  // Read, then change, in one transaction: the read sees the row as it was.
  std::optional<int64_t> seen;
  Status done = database->inWriteTransaction([&](Database::WriteTx& tx) -> Status {
    // The read inside the transaction runs before the update and sees the old value, 1.
    Status read = tx.query("SELECT v FROM t WHERE k = 'a'", {}, [&](const Database::Row& row) {
      seen = row.int64(0);
      return false;
    });
    if (!read) return read;
    if (auto w = tx.exec("UPDATE t SET v = ? WHERE k = 'a'", {int64_t{2}}); !w) {
      return std::unexpected(w.error());
    }
    return {};
  });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(seen, std::optional<int64_t>(1));
  EXPECT_EQ(valueOf("a"), std::optional<int64_t>(2));

  // A failure half-way leaves nothing of the transaction behind, and the connection usable.
  Status failed = database->inWriteTransaction([&](Database::WriteTx& tx) -> Status {
    if (auto w = tx.exec("INSERT INTO t VALUES ('b', 3)"); !w) return std::unexpected(w.error());
    // The duplicate primary key fails, and returning that error rolls back the earlier insert of
    // 'b' as well.
    auto dup = tx.exec("INSERT INTO t VALUES ('a', 4)");  // primary key clash
    if (!dup) return std::unexpected(dup.error());
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("UNIQUE constraint failed"), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(valueOf("b"), std::nullopt);
  EXPECT_EQ(valueOf("a"), std::optional<int64_t>(2));
  // After the rollback the same connection still accepts writes.
  EXPECT_TRUE(database->exec("INSERT INTO t VALUES ('c', 5)"));
  EXPECT_EQ(valueOf("c"), std::optional<int64_t>(5));
}

TEST(Database, ConcurrentWritersAllSucceed) {
  testing::TempDir tmp;
  auto database = openDb(tmp.sub("load.db"));
  // migrateSchema creates the objects table the threads write to.
  ASSERT_TRUE(migrateSchema(*database));
  constexpr int kThreads = 64;
  constexpr int kRowsPerThread = 20;
  std::atomic<int> failures{0};
  // The threads spin until go is set, so all 64 start writing at nearly the same time and contend
  // for the database.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRowsPerThread; ++i) {
        std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        // Each thread uses its own keys, so every insert adds a row and none replaces another
        // thread's.
        auto w = database->exec(
            "INSERT OR REPLACE INTO objects(bucket, key, size, etag, owner) VALUES(?,?,?,?,?)",
            {"b", key, i, "etag", "alice"});
        if (!w) ++failures;
        // Readers run beside the writer.
        auto r = database->queryInt64("SELECT size FROM objects WHERE bucket = ? AND key = ?",
                                      {"b", key});
        // Each read must see the row its own thread has just written, with the size it wrote.
        if (!r || *r != std::optional<int64_t>(i)) ++failures;
      }
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 64 threads × 20 rows = 1280 rows, since the keys never collide.
  EXPECT_EQ(database->queryInt64("SELECT count(*) FROM objects").value_or(std::nullopt),
            kThreads * kRowsPerThread);
}

}  // namespace
// Markers are numbered from 1 in order of appearance. A ? inside single or double quotes,
// including after a doubled '' escape, is left as it is.
TEST(PostgresDatabase, NumbersPlaceholdersOutsideQuotes) {
  struct Case {
    std::string_view sql;
    std::string_view numbered;
  } cases[] = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT a FROM t WHERE k = ? AND v > ? LIMIT ?",
       "SELECT a FROM t WHERE k = $1 AND v > $2 LIMIT $3"},
      {"SELECT '?', \"a?\" FROM t WHERE k = ?", "SELECT '?', \"a?\" FROM t WHERE k = $1"},
      {"SELECT 'it''s ?' WHERE k = ?", "SELECT 'it''s ?' WHERE k = $1"},
      {"INSERT INTO t VALUES (?, ?) ON CONFLICT DO NOTHING",
       "INSERT INTO t VALUES ($1, $2) ON CONFLICT DO NOTHING"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberPlaceholders(c.sql), c.numbered) << c.sql;
}

}  // namespace varnoke
