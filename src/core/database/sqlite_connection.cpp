#include "core/database/sqlite_connection.h"

#include <cctype>

namespace varnoke {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// The message from sqlite3_exec must be freed with sqlite3_free, so it is copied first; with no
// message, the connection's last error is used.
Status execPragma(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return fail(std::move(text));
  }
  return {};
}

bool onlySpaceOrSemicolons(std::string_view rest) {
  // sqlite3_prepare stops after the first statement; what follows it must be nothing, so a
  // second statement can never ride along unnoticed.
  for (char c : rest) {
    if (!std::isspace(static_cast<unsigned char>(c)) && c != ';') return false;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  // NOMUTEX drops SQLite's per-connection locking, which depends on each connection being used by
  // one thread at a time.
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open still hands back a handle that carries the message and must be closed.
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) {
    return fail(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (Status s = execPragma(db.get(), "PRAGMA journal_mode=WAL"); !s) {
    return std::unexpected(s.error());
  }
  if (Status s = execPragma(db.get(), "PRAGMA synchronous=NORMAL"); !s) {
    return std::unexpected(s.error());
  }
  return std::unique_ptr<Connection>(new Connection(std::move(db)));
}

Result<sqlite3_stmt*> Connection::prepare(std::string_view sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second.get();
  // At 256 entries the whole cache is emptied, finalizing every cached statement, before the new
  // one is prepared.
  if (statements_.size() >= kMaxCachedStatements) statements_.clear();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, &tail);
  StmtPtr stmt(raw);
  if (rc != SQLITE_OK) return fail(lastError());
  // SQLITE_OK with no statement means the text held only whitespace or comments.
  if (!stmt) return fail("empty SQL statement");
  if (tail && !onlySpaceOrSemicolons(std::string_view(tail, sql.data() + sql.size() - tail))) {
    return fail("more than one SQL statement in one call");
  }
  sqlite3_stmt* result = stmt.get();
  statements_.emplace(std::string(sql), std::move(stmt));
  return result;
}

std::string Connection::lastError() const { return sqlite3_errmsg(db_.get()); }

}  // namespace varnoke
