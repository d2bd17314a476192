/*
 * Times a prefix listing directly in SQLite, for comparison with the server. The service database
 * is attached read-only to a scratch database, and one bucket's rows are copied into a table
 * stored in (bucket, key) order. The same key-range scan is then timed on that copy, on the
 * service's objects table, and on that table with the owner check added. A failure at any step
 * returns a one-line JSON error instead of the figures.
 */
#include "sqlite_baseline.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

namespace varnoke::bench {
namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbPtr = std::unique_ptr<sqlite3, CloseDb>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// volatile forces the compiler to perform each store to it.
volatile uint64_t gTouched = 0;

struct ScanTimes {
  double medianMs = 0;
  double minMs = 0;
  int64_t rows = 0;
};

// Quotes and backslashes become apostrophes so the message can go inside a JSON string without
// escaping.
std::string errorJson(sqlite3* db, std::string_view what) {
  std::string text = fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "no database");
  for (char& c : text) {
    if (c == '"' || c == '\\') c = '\'';
  }
  return fmt::format("{{\"mode\":\"sqlite_baseline\",\"error\":\"{}\"}}", text);
}

// The smallest string above every string starting with `prefix`; none when there is none.
std::optional<std::string> prefixSuccessor(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  if (prefix.empty()) return std::nullopt;
  // e.g. "logs/" gives "logs0", since '0' follows '/'; "a" followed by byte 0xff gives "b" once
  // the 0xff is dropped. An empty or all-0xff prefix has no successor.
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Runs `sql` (parameters: bucket, lower, upper[, owner]) `runs` + 1 times, the first untimed,
// reading every column of every row.
std::optional<ScanTimes> timeScan(sqlite3* db, const std::string& sql, const Options& options,
                                  const std::string& upper, const std::string* owner, int runs) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  StmtPtr stmt(raw);
  std::vector<double> times;
  ScanTimes out;
  for (int run = 0; run <= runs; ++run) {
    // reset rewinds the statement for the next run; the SQLITE_STATIC bindings point into options,
    // upper and owner, all of which outlive this call.
    sqlite3_reset(stmt.get());
    sqlite3_bind_text(stmt.get(), 1, options.bucket.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 2, options.keyPrefix.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 3, upper.c_str(), -1, SQLITE_STATIC);
    // Only the statement with the owner check has a ?4.
    if (owner) sqlite3_bind_text(stmt.get(), 4, owner->c_str(), -1, SQLITE_STATIC);
    auto start = std::chrono::steady_clock::now();
    int64_t rows = 0;
    uint64_t touched = 0;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      ++rows;
      const unsigned char* key = sqlite3_column_text(stmt.get(), 0);
      // Summing lengths and first bytes makes SQLite produce each text value, as a listing would.
      touched += static_cast<uint64_t>(sqlite3_column_bytes(stmt.get(), 0)) + (key ? key[0] : 0);
      touched += static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 1));
      const unsigned char* etag = sqlite3_column_text(stmt.get(), 2);
      touched += static_cast<uint64_t>(sqlite3_column_bytes(stmt.get(), 2)) + (etag ? etag[0] : 0);
      const unsigned char* modified = sqlite3_column_text(stmt.get(), 3);
      touched += modified ? modified[0] : 0;
    }
    // Any result other than SQLITE_DONE, e.g. SQLITE_BUSY, ends the whole measurement with
    // nullopt.
    if (rc != SQLITE_DONE) return std::nullopt;
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    gTouched = touched;  // keeps the column reads from being optimised away
    // Run 0 warms the cache and is left out of the times.
    if (run > 0) times.push_back(ms);
    out.rows = rows;
  }
  std::sort(times.begin(), times.end());
  // The upper median: with 4 timed runs, sorted index 2 is taken. runs is at least 1, so times is
  // never empty here.
  out.medianMs = times[times.size() / 2];
  out.minMs = times.front();
  return out;
}

std::string timesJson(const ScanTimes& t) {
  return fmt::format("{{\"median\":{:.3f},\"min\":{:.3f},\"rows\":{}}}", t.medianMs, t.minMs,
                     t.rows);
}

}  // namespace

std::string runSqliteBaseline(const Options& options) {
  // count, capped at 100, sets the number of timed runs, default 5; each scan then executes runs +
  // 1 times.
  int runs = options.count ? static_cast<int>(std::min<uint64_t>(options.count, 100)) : 5;
  std::optional<std::string> upper = prefixSuccessor(options.keyPrefix);
  if (!upper) return errorJson(nullptr, "--key-prefix must not be empty");

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(options.scratchPath.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  DbPtr db(raw);  // closed even when the open failed
  if (rc != SQLITE_OK) return errorJson(db.get(), "open scratch");
  // Waits up to 5 s on a locked database instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db.get(), 5000);

  // %q doubles any single quote so the path fits in the quoted ATTACH literal; the mode=ro URI
  // opens the source read-only, and SQLITE_OPEN_URI above is what lets ATTACH read it as a URI.
  char* source = sqlite3_mprintf("file:%q?mode=ro", options.dbPath.c_str());
  std::string attach = fmt::format("ATTACH DATABASE '{}' AS src", source);
  sqlite3_free(source);
  if (!exec(db.get(), attach)) return errorJson(db.get(), "attach");

  // The copy is dropped and rebuilt on each call so it matches the source at this moment.
  if (!exec(db.get(), "DROP TABLE IF EXISTS main.clustered") ||
      !exec(db.get(),
            "CREATE TABLE main.clustered (bucket TEXT, key TEXT, size INTEGER, content_type TEXT, "
            "etag TEXT, last_modified TIMESTAMP, owner TEXT, PRIMARY KEY(bucket, key)) "
            "WITHOUT ROWID")) {
    return errorJson(db.get(), "create");
  }
  sqlite3_stmt* copyRaw = nullptr;
  // The rows go in key order into the WITHOUT ROWID table, whose rows are stored by its (bucket,
  // key) primary key.
  if (sqlite3_prepare_v2(db.get(),
                         "INSERT INTO main.clustered SELECT bucket, key, size, content_type, etag, "
                         "last_modified, owner FROM src.objects WHERE bucket = ? ORDER BY key",
                         -1, &copyRaw, nullptr) != SQLITE_OK) {
    return errorJson(db.get(), "prepare copy");
  }
  StmtPtr copy(copyRaw);
  sqlite3_bind_text(copy.get(), 1, options.bucket.c_str(), -1, SQLITE_STATIC);
  // A single step runs the whole INSERT ... SELECT.
  if (sqlite3_step(copy.get()) != SQLITE_DONE) return errorJson(db.get(), "copy");

  // If the lookup fails to prepare or finds no bucket row, owner stays empty and no error is
  // reported.
  std::string owner;
  sqlite3_stmt* ownerRaw = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT owner FROM src.buckets WHERE name = ?", -1, &ownerRaw,
                         nullptr) == SQLITE_OK) {
    StmtPtr ownerStmt(ownerRaw);
    sqlite3_bind_text(ownerStmt.get(), 1, options.bucket.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(ownerStmt.get()) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(ownerStmt.get(), 0);
      if (text) owner = reinterpret_cast<const char*>(text);
    }
  }

  const std::string columns = "SELECT key, size, etag, last_modified FROM ";
  // With ?3 bound to the prefix's successor, this selects exactly the keys that start with the
  // prefix under byte-wise comparison; e.g. "logs/" scans from "logs/" up to, but not including,
  // "logs0".
  const std::string range = " WHERE bucket = ?1 AND key >= ?2 AND key < ?3";
  auto clustered = timeScan(db.get(), columns + "main.clustered" + range + " ORDER BY key", options,
                            *upper, nullptr, runs);
  if (!clustered) return errorJson(db.get(), "scan clustered");
  auto serviceTable = timeScan(db.get(), columns + "src.objects" + range + " ORDER BY key", options,
                               *upper, nullptr, runs);
  if (!serviceTable) return errorJson(db.get(), "scan service table");
  // The listing's own statement shape: the owner is checked on every row.
  auto serviceQuery =
      timeScan(db.get(), columns + "src.objects" + range + " AND owner = ?4 ORDER BY key", options,
               *upper, &owner, runs);
  if (!serviceQuery) return errorJson(db.get(), "scan service query");

  return fmt::format(
      "{{\"mode\":\"sqlite_baseline\",\"runs\":{},\"clustered_ms\":{},\"service_table_ms\":{},"
      "\"service_query_ms\":{}}}",
      runs, timesJson(*clustered), timesJson(*serviceTable), timesJson(*serviceQuery));
}

}  // namespace varnoke::bench
