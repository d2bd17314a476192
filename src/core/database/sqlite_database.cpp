/*
 * Runs SQL for the Database interface over SQLite. exec and inWriteTransaction hold writerMutex_
 * and use the one writer connection that writerLocked opens on first use, while query leases a
 * connection from the readers_ pool and never takes that mutex. Both paths go through runExec or
 * runQuery, which prepare on the given connection, bind through BoundStatement and step the
 * statement; BoundStatement resets it on every way out. Rows reach the caller's callback as a
 * SqliteRow that reads columns straight from the current step, so any view it gives lasts only
 * until the next step or reset. The global and advisory lock operations take no lock of their own.
 */
#include "core/database/sqlite_database.h"

#include <utility>

#include <sqlite3.h>

#include "core/database/sqlite_connection.h"

namespace varnoke {
namespace {

// Binds the parameters to a freshly reset statement; on every way out of the call the
// statement is reset again and its bindings dropped, so no text view outlives the call and no
// read transaction stays open on a pooled connection.
class BoundStatement {
 public:
  explicit BoundStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // Reset comes first, ending any active step and the read it holds open; clearing then drops the
  // SQLITE_STATIC pointers into the caller's params before those can go away.
  ~BoundStatement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  BoundStatement(const BoundStatement&) = delete;
  BoundStatement& operator=(const BoundStatement&) = delete;

  Status bind(std::span<const Database::Value> params) {
    // A count mismatch is refused before anything is bound, since SQLite would otherwise run with
    // the unbound parameters as NULL; e.g. "WHERE id = ?1 AND n = ?2" given one value fails with
    // "statement takes 2 parameters, 1 given".
    int expected = sqlite3_bind_parameter_count(stmt_);
    if (expected != static_cast<int>(params.size())) {
      return fail("statement takes " + std::to_string(expected) + " parameters, " +
                  std::to_string(params.size()) + " given");
    }
    for (size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1, so params[0] binds to index 1.
      int index = static_cast<int>(i) + 1;
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              return sqlite3_bind_null(stmt_, index);
            } else if constexpr (std::is_same_v<T, int64_t>) {
              return sqlite3_bind_int64(stmt_, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
              return sqlite3_bind_double(stmt_, index, v);
            } else {
              // An empty view may have no data pointer, which SQLite would bind as NULL.
              const char* text = v.data() ? v.data() : "";
              // SQLITE_STATIC lets SQLite keep the pointer without copying, which holds only
              // because the destructor clears the bindings before the call returns.
              return sqlite3_bind_text64(stmt_, index, text, v.size(), SQLITE_STATIC, SQLITE_UTF8);
            }
          },
          params[i]);
      // The message comes from the connection that owns the statement, naming the binding failure.
      if (rc != SQLITE_OK) return fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    return {};
  }

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

// One row of a stepped statement.
class SqliteRow final : public Database::Row {
 public:
  explicit SqliteRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int columnCount() const override { return sqlite3_column_count(stmt_); }
  bool isNull(int column) const override {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  std::optional<std::string_view> text(int column) const override {
    if (isNull(column)) return std::nullopt;
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    // The byte count is read after the text so it matches the converted text form; e.g. an integer
    // column holding 42 gives "42" and 2 bytes.
    int n = sqlite3_column_bytes(stmt_, column);
    // A null pointer for a column that is not NULL is returned as an empty view rather than
    // nullopt.
    if (!p) return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
  int64_t int64(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const override { return sqlite3_column_double(stmt_, column); }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace

// --- Database ---

SqliteDatabase::SqliteDatabase(std::string path)
    : path_(std::move(path)),
      readers_(kMaxReaders, [this] { return Connection::open(path_); }) {}

SqliteDatabase::~SqliteDatabase() = default;

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(std::string path) {
  if (path.empty()) return fail("empty database path");
  // Memory statistics put one process-wide mutex on every SQLite allocation, which all request
  // threads would contend for; nothing here reads them. Only possible before initialisation,
  // so a refusal (SQLite already initialised) is harmless.
  static const bool memstatusOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)memstatusOff;
  // Once SQLite has initialised, further sqlite3_initialize calls return at once, so every open
  // can make this call.
  if (sqlite3_initialize() != SQLITE_OK) return fail("sqlite3_initialize failed");
  // The constructor is private, so the object is made with new here rather than through
  // std::make_unique.
  return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(std::move(path)));
}

Result<Connection*> SqliteDatabase::writerLocked() {
  // A failed open leaves writer_ null, so the next write tries to open it again.
  if (!writer_) {
    Result<std::unique_ptr<Connection>> conn = Connection::open(path_);
    if (!conn) return std::unexpected(conn.error());
    writer_ = std::move(*conn);
  }
  return writer_.get();
}

namespace {

// Steps until SQLITE_DONE, dropping any rows the statement returns, and reports the connection's
// change count; e.g. an UPDATE touching 3 rows returns 3. For a statement that changes no rows,
// such as BEGIN, that count is the connection's previous one, and the callers here ignore it.
Result<int64_t> runExec(Connection& conn, std::string_view sql,
                        std::span<const Database::Value> params) {
  Result<sqlite3_stmt*> stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  BoundStatement bound(*stmt);
  if (Status s = bound.bind(params); !s) return std::unexpected(s.error());
  for (;;) {
    int rc = sqlite3_step(bound.get());
    if (rc == SQLITE_DONE) break;
    // Any code other than ROW or DONE, such as busy or a constraint failure, ends the call with
    // the connection's message; BoundStatement then resets the statement.
    if (rc != SQLITE_ROW) return fail(conn.lastError());
  }
  return static_cast<int64_t>(sqlite3_changes64(conn.handle()));
}

}  // namespace

Result<int64_t> SqliteDatabase::exec(std::string_view sql, std::span<const Value> params) {
  // The lock is held for the whole statement, so no other exec or transaction of this object uses
  // the writer meanwhile.
  std::lock_guard lock(writerMutex_);
  Result<Connection*> writer = writerLocked();
  if (!writer) return std::unexpected(writer.error());
  return runExec(**writer, sql, params);
}

namespace {

// Ends early and successfully when onRow returns false; the remaining rows are never stepped.
Status runQuery(Connection& conn, std::string_view sql, std::span<const Database::Value> params,
                const Database::RowCallback& onRow) {
  Result<sqlite3_stmt*> stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  BoundStatement bound(*stmt);
  if (Status s = bound.bind(params); !s) return s;
  for (;;) {
    int rc = sqlite3_step(bound.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(conn.lastError());
    // The SqliteRow is a temporary tied to the current step; anything the callback keeps from it
    // must be copied before it returns.
    if (!onRow(SqliteRow(bound.get()))) return {};
  }
}

}  // namespace

Status SqliteDatabase::query(std::string_view sql, std::span<const Value> params,
                             const RowCallback& onRow) {
  // The lease holds a reader for the whole query and never touches writerMutex_, so a read can run
  // beside a write.
  auto reader = readers_.lease();
  if (!reader) return std::unexpected(reader.error());
  return runQuery(**reader, sql, params, onRow);
}

namespace {

// The statements of a transaction on the writer connection.
class SqliteWriteTx final : public Database::WriteTx {
 public:
  // Holds a reference to the writer connection, valid only while inWriteTransaction runs the work
  // callback.
  explicit SqliteWriteTx(Connection& conn) : conn_(conn) {}
  using WriteTx::exec;
  using WriteTx::query;
  Result<int64_t> exec(std::string_view sql, std::span<const Database::Value> params) override {
    return runExec(conn_, sql, params);
  }
  Status query(std::string_view sql, std::span<const Database::Value> params,
               const Database::RowCallback& onRow) override {
    return runQuery(conn_, sql, params, onRow);
  }

 private:
  Connection& conn_;
};

}  // namespace

Status SqliteDatabase::inWriteTransaction(const std::function<Status(WriteTx&)>& work) {
  std::lock_guard lock(writerMutex_);
  Result<Connection*> writer = writerLocked();
  if (!writer) return std::unexpected(writer.error());
  Connection& conn = **writer;
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so a failure to get it shows here, before
  // work runs, rather than at its first write.
  if (auto begun = runExec(conn, "BEGIN IMMEDIATE", {}); !begun) {
    return std::unexpected(begun.error());
  }
  SqliteWriteTx tx(conn);
  // work runs with writerMutex_ held, so it must reach the database through tx; calling exec or
  // inWriteTransaction on this object would lock the same std::mutex again.
  Status done = work(tx);
  if (done) {
    auto committed = runExec(conn, "COMMIT", {});
    if (committed) return {};
    // A failed commit turns success into that error, and control falls through to the rollback.
    done = std::unexpected(committed.error());
  }
  // A failed COMMIT may leave the transaction open (SQLITE_BUSY); roll it back either way.
  (void)runExec(conn, "ROLLBACK", {});
  // Returns work's own error when work failed, else the commit's error; the rollback's result is
  // ignored.
  return done;
}

Status SqliteDatabase::underGlobalLock(std::string_view, const std::function<Status()>& work) {
  // Runs work directly, whatever the name.
  return work();
}

}  // namespace varnoke
