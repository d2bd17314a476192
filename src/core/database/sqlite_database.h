// The metadata database in one SQLite file, used by every request thread. Writes go through a
// single writer connection (so writers of this process never meet SQLite's lock), reads
// through a small pool of reader connections that WAL lets run beside the writer.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "core/database/connection_pool.h"
#include "core/database/database.h"

namespace varnoke {

class Connection;

class SqliteDatabase final : public Database {
 public:
  // Prepares a handle for the database file `path`. No file is opened yet: connections open
  // on first use, so a file that cannot be opened or created shows as the first statement's
  // error. Fails only for an empty path.
  static Result<std::unique_ptr<SqliteDatabase>> open(std::string path);

  ~SqliteDatabase() override;

  using Database::exec;
  using Database::query;
  // Writes run on the writer connection; other writers of this process wait meanwhile.
  Result<int64_t> exec(std::string_view sql, std::span<const Value> params) override;
  // Reads run on a reader connection.
  Status query(std::string_view sql, std::span<const Value> params,
               const RowCallback& onRow) override;
  // BEGIN IMMEDIATE ... COMMIT on the writer connection. Reading the rows about to change here
  // is cheap as well as atomic: this connection's page cache stays current with the process's
  // writes, while a reader's is dropped after each of them.
  Status inWriteTransaction(const std::function<Status(WriteTx&)>& work) override;
  Status underGlobalLock(std::string_view name, const std::function<Status()>& work) override;
  Result<bool> tryAdvisoryLock(int64_t) override { return true; }
  Status advisoryUnlock(int64_t) override { return {}; }
  std::string_view engine() const override { return "sqlite"; }

  const std::string& path() const { return path_; }

  // Upper bound of simultaneously open reader connections; further readers wait.
  static constexpr size_t kMaxReaders = 8;

 private:
  explicit SqliteDatabase(std::string path);

  // The writer connection, opened on first use; the caller holds writerMutex_.
  Result<Connection*> writerLocked();

  std::string path_;

  std::mutex writerMutex_;
  std::unique_ptr<Connection> writer_;  // opened on first write; guarded by writerMutex_

  ConnectionPool<Connection> readers_;
};

}  // namespace varnoke
