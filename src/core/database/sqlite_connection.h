// One SQLite connection of SqliteDatabase with the service's settings (WAL journal, 5000 ms
// busy time-out, synchronous=NORMAL) and its cache of prepared statements. Not thread-safe: the pool in
// SqliteDatabase hands each connection to one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/c_handles.h"
#include "core/error.h"

namespace varnoke {

using SqlitePtr = std::unique_ptr<sqlite3, CFree<&sqlite3_close_v2>>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, CFree<&sqlite3_finalize>>;

class Connection {
 public:
  // Opens (creating when missing) the database file and applies the settings. Fails with
  // SQLite's text, e.g. "unable to open database file".
  static Result<std::unique_ptr<Connection>> open(const std::string& path);

  // The cached statement for this SQL text, prepared on first use. The text must hold exactly
  // one statement. The statement comes back reset, without bindings.
  Result<sqlite3_stmt*> prepare(std::string_view sql);

  sqlite3* handle() const { return db_.get(); }
  // SQLite's text for the last failure on this connection.
  std::string lastError() const;

 private:
  explicit Connection(SqlitePtr db) : db_(std::move(db)) {}

  // Statements are kept for the connection's life; a flood of distinct texts (which the code
  // does not produce) would only empty the cache now and then.
  static constexpr size_t kMaxCachedStatements = 256;

  std::map<std::string, StmtPtr, std::less<>> statements_;
  SqlitePtr db_;  // declared last: destroyed after the statements are finalized
};

}  // namespace varnoke
