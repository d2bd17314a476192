// The metadata database as the store sees it: statements with bound parameters ("?" marks
// each), rows read by column, and write transactions. Two engines sit behind it: an SQLite
// file (core/database/sqlite_database.h, the default) and a PostgreSQL server
// (core/database/postgres_database.h) that several instances of the service can share. The
// store writes its SQL in the part of the language both understand. Values reach SQL only as
// bound parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace varnoke {

class Database {
 public:
  // A bound parameter. Texts are bound without copying; they only need to live for the call.
  using Value = std::variant<std::nullptr_t, int64_t, double, std::string_view>;

  // One result row, valid only inside the row callback.
  class Row {
   public:
    virtual int columnCount() const = 0;
    virtual bool isNull(int column) const = 0;
    // The column as text; nothing for NULL. The view ends with the callback.
    virtual std::optional<std::string_view> text(int column) const = 0;
    // The column as an integer (0 for NULL).
    virtual int64_t int64(int column) const = 0;
    virtual double real(int column) const = 0;
    // The column as text, "" for NULL.
    std::string str(int column) const { return std::string(text(column).value_or(std::string_view())); }

   protected:
    ~Row() = default;
  };
  // Receives each row in turn; returning false stops the query early. It must not start
  // another query itself (with every connection lent out that would wait for ever).
  using RowCallback = std::function<bool(const Row&)>;

  // The statements of one write transaction, all on one connection.
  class WriteTx {
   public:
    virtual Result<int64_t> exec(std::string_view sql, std::span<const Value> params) = 0;
    virtual Status query(std::string_view sql, std::span<const Value> params,
                         const RowCallback& onRow) = 0;

    Result<int64_t> exec(std::string_view sql, std::initializer_list<Value> params = {}) {
      return exec(sql, std::span<const Value>(params.begin(), params.size()));
    }
    Status query(std::string_view sql, std::initializer_list<Value> params, const RowCallback& onRow) {
      return query(sql, std::span<const Value>(params.begin(), params.size()), onRow);
    }

   protected:
    ~WriteTx() = default;
  };

  virtual ~Database() = default;

  // Runs one statement that changes data (or schema); returns the number of rows it changed.
  // Fails with the engine's text ("no such table: x", "database is locked", ...).
  virtual Result<int64_t> exec(std::string_view sql, std::span<const Value> params) = 0;

  // Runs one reading statement and calls `onRow` for each row until it returns false. Fails
  // with the engine's text.
  virtual Status query(std::string_view sql, std::span<const Value> params,
                       const RowCallback& onRow) = 0;

  // Runs `work` as one transaction, rolled back when `work` fails. Reading the rows about to
  // change inside it is atomic with the change. `work` must not use the Database itself.
  virtual Status inWriteTransaction(const std::function<Status(WriteTx&)>& work) = 0;

  // Runs `work` while this process holds the lock named `name` against every other instance
  // on the same database, for steps that instances must not run at once, such as bringing the
  // schema up to date (PostgreSQL: a session advisory lock; SQLite, whose file belongs to one
  // instance: no lock).
  virtual Status underGlobalLock(std::string_view name, const std::function<Status()>& work) = 0;

  // Takes the lock `key` against every other process using the database, without waiting;
  // true when taken. It stays until advisoryUnlock(key) or the end of this process (PostgreSQL:
  // a session advisory lock on a connection kept for such locks; SQLite, whose file belongs to
  // one instance: always true).
  virtual Result<bool> tryAdvisoryLock(int64_t key) = 0;
  virtual Status advisoryUnlock(int64_t key) = 0;

  // "sqlite" or "postgresql": for the few statements that differ (the schema's column types).
  virtual std::string_view engine() const = 0;

  Result<int64_t> exec(std::string_view sql, std::initializer_list<Value> params = {}) {
    return exec(sql, std::span<const Value>(params.begin(), params.size()));
  }
  Status query(std::string_view sql, std::initializer_list<Value> params, const RowCallback& onRow) {
    return query(sql, std::span<const Value>(params.begin(), params.size()), onRow);
  }

  // The first column of the first row: nothing when there is no row or the value is NULL.
  Result<std::optional<std::string>> queryText(std::string_view sql,
                                               std::initializer_list<Value> params = {});
  Result<std::optional<int64_t>> queryInt64(std::string_view sql,
                                            std::initializer_list<Value> params = {});

 protected:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
};

}  // namespace varnoke
