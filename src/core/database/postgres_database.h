// The metadata database on a PostgreSQL server, which several instances of the service can
// share. A small pool of connections serves every request thread; each connection prepares a
// statement once and reuses it. The store's SQL arrives with "?" marks, which become $1, $2, ...
// here. Each connection works in UTC with ISO dates, so times read back as SQLite's
// "YYYY-MM-DD HH:MM:SS". A connection that breaks is dropped and a new one opened on the next
// use.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/database/connection_pool.h"
#include "core/database/database.h"

namespace varnoke {

class PgConnection;

class PostgresDatabase final : public Database {
 public:
  // A handle for the server named by `url` (a libpq connection URI such as
  // "postgresql://varnoke@127.0.0.1:5432/varnoke"). Connects once to check that the server
  // answers; fails with libpq's text when it does not.
  static Result<std::unique_ptr<PostgresDatabase>> open(std::string url);

  ~PostgresDatabase() override;

  using Database::exec;
  using Database::query;
  Result<int64_t> exec(std::string_view sql, std::span<const Value> params) override;
  Status query(std::string_view sql, std::span<const Value> params,
               const RowCallback& onRow) override;
  // BEGIN ... COMMIT on one connection, at PostgreSQL's default isolation (read committed).
  Status inWriteTransaction(const std::function<Status(WriteTx&)>& work) override;
  // A session advisory lock keyed by a 64-bit hash of `name`, held on a connection of its own
  // while `work` runs.
  Status underGlobalLock(std::string_view name, const std::function<Status()>& work) override;
  // A lock is taken on a connection of a pool kept for these locks (up to kMaxLockConnections)
  // and keeps that connection until it is released there, so that a lock and its release
  // meet one session while other locks go on beside it.
  Result<bool> tryAdvisoryLock(int64_t key) override;
  Status advisoryUnlock(int64_t key) override;
  std::string_view engine() const override { return "postgresql"; }

  // Upper bound of simultaneously open connections; further users wait.
  static constexpr size_t kMaxConnections = 8;
  // Upper bound of connections holding advisory locks at once; further lockers wait.
  static constexpr size_t kMaxLockConnections = 8;

 private:
  explicit PostgresDatabase(std::string url);

  std::string url_;
  ConnectionPool<PgConnection> connections_;
  ConnectionPool<PgConnection> lockConnections_;
  std::mutex lockMutex_;  // guards lockHeld_
  // The sessions holding advisory locks, by lock key; taken from lockConnections_.
  std::unordered_map<int64_t, std::unique_ptr<PgConnection>> lockHeld_;
};

// The store's SQL with each "?" outside quoted strings and names replaced by $1, $2, ... in order.
std::string numberPlaceholders(std::string_view sql);

}  // namespace varnoke
