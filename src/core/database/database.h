// The metadata database: one SQLite file used by every request thread. Writes go through a
// single writer connection (so writers of this process never meet SQLite's lock), reads
// through a small pool of reader connections that WAL lets run beside the writer. Values
// reach SQL only as bound parameters.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

struct sqlite3_stmt;

namespace varnoke {

class Connection;

class Database {
 public:
  // A bound parameter. Texts are bound without copying; they only need to live for the call.
  using Value = std::variant<std::nullptr_t, int64_t, double, std::string_view>;

  // One result row, valid only inside the row callback.
  class Row {
   public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
    int columnCount() const;
    bool isNull(int column) const;
    // The column as text; nothing for NULL. The view ends with the callback.
    std::optional<std::string_view> text(int column) const;
    // The column as text, "" for NULL.
    std::string str(int column) const;
    // The column as an integer (0 for NULL).
    int64_t int64(int column) const;
    double real(int column) const;

   private:
    sqlite3_stmt* stmt_;
  };
  // Receives each row in turn; returning false stops the query early. It must not start
  // another query itself (with every reader lent out that would wait for ever).
  using RowCallback = std::function<bool(const Row&)>;

  // Prepares a handle for the database file `path`. No file is opened yet: connections open
  // on first use, so a file that cannot be opened or created shows as the first statement's
  // error. Fails only for an empty path.
  static Result<std::unique_ptr<Database>> open(std::string path);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one statement that changes data (or schema) on the writer connection; returns the
  // number of rows it changed. Fails with SQLite's text ("no such table: x", "database is
  // locked" when another process held the lock beyond the busy time-out, ...).
  Result<int64_t> exec(std::string_view sql, std::initializer_list<Value> params = {});
  Result<int64_t> exec(std::string_view sql, std::span<const Value> params);

  // Runs one reading statement on a reader connection and calls `onRow` for each row until
  // it returns false. Fails with SQLite's text.
  Status query(std::string_view sql, std::initializer_list<Value> params, const RowCallback& onRow);
  Status query(std::string_view sql, std::span<const Value> params, const RowCallback& onRow);

  // The statements of one write transaction, all on the writer connection.
  class WriteTx {
   public:
    Result<int64_t> exec(std::string_view sql, std::initializer_list<Value> params = {});
    Status query(std::string_view sql, std::initializer_list<Value> params,
                 const RowCallback& onRow);

   private:
    friend class Database;
    explicit WriteTx(Connection& conn) : conn_(conn) {}
    Connection& conn_;
  };

  // Runs `work` as one transaction (BEGIN IMMEDIATE ... COMMIT) on the writer connection,
  // rolled back when `work` fails; other writers of this process wait meanwhile. Reading the
  // rows about to change here is both atomic with the change and cheap: this connection's
  // page cache stays current with the process's writes, while a reader's is dropped after
  // each of them. `work` must not use the Database itself.
  Status inWriteTransaction(const std::function<Status(WriteTx&)>& work);

  // The first column of the first row: nothing when there is no row or the value is NULL.
  Result<std::optional<std::string>> queryText(std::string_view sql,
                                               std::initializer_list<Value> params = {});
  Result<std::optional<int64_t>> queryInt64(std::string_view sql,
                                            std::initializer_list<Value> params = {});

  const std::string& path() const { return path_; }

  // Upper bound of simultaneously open reader connections; further readers wait.
  static constexpr size_t kMaxReaders = 8;

 private:
  explicit Database(std::string path);

  // Borrows an idle reader connection (opening one when under the cap); gives it back when
  // the lease ends.
  class ReaderLease;
  Result<ReaderLease> borrowReader();
  void giveBack(std::unique_ptr<Connection> conn);

  // The writer connection, opened on first use; the caller holds writerMutex_.
  Result<Connection*> writerLocked();

  std::string path_;

  std::mutex writerMutex_;
  std::unique_ptr<Connection> writer_;  // opened on first write; guarded by writerMutex_

  std::mutex poolMutex_;
  std::condition_variable readerReturned_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;
  size_t openReaders_ = 0;  // idle and lent out
};

}  // namespace varnoke
