/*
 * Implements Database over libpq. Each statement leases a pooled PgConnection, which rewrites "?"
 * marks to $n, prepares the text once per connection, sends parameters as text and returns the
 * result; PgRow then reads each row in PostgreSQL's text form. Transactions and global locks keep
 * one leased connection from start to end, because both belong to a session. tryAdvisoryLock moves
 * a connection out of a second pool into lockHeld_, where it stays until advisoryUnlock releases
 * the lock on that same session and returns the connection.
 */
#include "core/database/postgres_database.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <utility>

#include <libpq-fe.h>

#include "core/c_handles.h"
#include "core/fnv_hash.h"

namespace varnoke {

using PgConnPtr = std::unique_ptr<PGconn, CFree<&PQfinish>>;
using PgResultPtr = std::unique_ptr<PGresult, CFree<&PQclear>>;

namespace {

// libpq's messages end with a newline.
std::string trimmedMessage(const char* text) {
  // A null message becomes empty and then the generic text, so callers always get something to
  // show.
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message.empty() ? "PostgreSQL request failed" : message;
}

// Each parameter as the text PostgreSQL reads it; NULL as a null pointer.
class PgParams {
 public:
  // A NULL still gets an empty entry in texts_, so texts_, nulls_ and the parameter positions stay
  // aligned.
  explicit PgParams(std::span<const Database::Value> params) {
    texts_.reserve(params.size());
    for (const Database::Value& value : params) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              texts_.emplace_back();
              nulls_.push_back(true);
            } else if constexpr (std::is_same_v<T, std::string_view>) {
              texts_.emplace_back(v);
              nulls_.push_back(false);
            } else {
              texts_.push_back(std::to_string(v));
              nulls_.push_back(false);
            }
          },
          value);
    }
    // The pointers are taken only once texts_ has stopped growing, so no reallocation can leave
    // them dangling; a NULL parameter passes a null pointer, which libpq sends as SQL NULL.
    for (size_t i = 0; i < texts_.size(); ++i) {
      pointers_.push_back(nulls_[i] ? nullptr : texts_[i].c_str());
    }
  }
  int count() const { return static_cast<int>(pointers_.size()); }
  const char* const* values() const { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<bool> nulls_;
  std::vector<const char*> pointers_;
};

// One row of a result in text form.
class PgRow final : public Database::Row {
 public:
  PgRow(const PGresult* result, int row) : result_(result), row_(row) {}
  int columnCount() const override { return PQnfields(result_); }
  bool isNull(int column) const override { return PQgetisnull(result_, row_, column) != 0; }
  // The view points into the PGresult, so it lasts only as long as that result.
  std::optional<std::string_view> text(int column) const override {
    if (isNull(column)) return std::nullopt;
    return std::string_view(PQgetvalue(result_, row_, column),
                            static_cast<size_t>(PQgetlength(result_, row_, column)));
  }
  // A NULL or text from_chars cannot read leaves 0: "42" gives 42, "abc" gives 0.
  int64_t int64(int column) const override {
    std::optional<std::string_view> t = text(column);
    int64_t value = 0;
    if (t) std::from_chars(t->data(), t->data() + t->size(), value);
    return value;
  }
  double real(int column) const override {
    return isNull(column) ? 0.0 : std::strtod(PQgetvalue(result_, row_, column), nullptr);
  }

 private:
  const PGresult* result_;
  int row_;
};

// A stable 64-bit key for an advisory lock name.
int64_t lockKey(std::string_view name) { return static_cast<int64_t>(fnv1a64(name)); }

}  // namespace

// Tracks whether the current character lies inside a '...' string or a "..." name; only a ?
// outside both is numbered. E.g. SELECT '?', ? FROM t WHERE a = ? becomes SELECT '?', $1 FROM t
// WHERE a = $2.
std::string numberPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int next = 1;
  char quote = 0;  // the quote character of the string or name being copied
  for (char c : sql) {
    if (quote) {
      // A doubled quote inside closes and reopens, which copying char by char preserves.
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(next++);
    } else {
      out += c;
    }
  }
  return out;
}

// One server connection and the statements it has prepared, by SQL text.
class PgConnection {
 public:
  // PQconnectdb returns null only when it cannot allocate; any other failure shows in PQstatus,
  // and PgConnPtr closes the handle on every early return.
  static Result<std::unique_ptr<PgConnection>> connect(const std::string& url) {
    PgConnPtr conn(PQconnectdb(url.c_str()));
    if (!conn) return fail("out of memory connecting to PostgreSQL");
    if (PQstatus(conn.get()) != CONNECTION_OK) {
      return fail("PostgreSQL: " + trimmedMessage(PQerrorMessage(conn.get())));
    }
    auto self = std::unique_ptr<PgConnection>(new PgConnection(std::move(conn)));
    // Times as SQLite writes them ("YYYY-MM-DD HH:MM:SS", UTC); notices (such as "relation
    // already exists, skipping") are not the service's business.
    for (const char* setting : {"SET TimeZone = 'UTC'", "SET DateStyle = 'ISO, YMD'",
                                "SET client_min_messages = 'warning'"}) {
      // These settings last only for the session, so each new connection gets them before it is
      // handed out.
      PgResultPtr r(PQexec(self->conn_.get(), setting));
      if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        return fail("PostgreSQL: " + trimmedMessage(PQresultErrorMessage(r.get())));
      }
    }
    return self;
  }

  // Runs `sql` (with "?" marks) through its prepared statement.
  Result<PgResultPtr> run(std::string_view sql, std::span<const Database::Value> params) {
    Result<const std::string*> name = prepared(sql);
    if (!name) return std::unexpected(name.error());
    PgParams texts(params);
    // Null lengths and formats and result format 0 mean every value travels as text in both
    // directions.
    PgResultPtr result(PQexecPrepared(conn_.get(), (*name)->c_str(), texts.count(), texts.values(),
                                      nullptr, nullptr, 0));
    ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      return fail(trimmedMessage(result ? PQresultErrorMessage(result.get())
                                        : PQerrorMessage(conn_.get())));
    }
    return result;
  }

  // Whether the connection still talks to the server (a broken one is not pooled again).
  bool healthy() const { return PQstatus(conn_.get()) == CONNECTION_OK; }

 private:
  explicit PgConnection(PgConnPtr conn) : conn_(std::move(conn)) {}

  // Keyed by the original "?" text, so a hit skips renumbering. A new text gets the next name,
  // e.g. the third distinct statement becomes "s2"; names stay unique because entries are only
  // ever added, and a failed prepare stores nothing, so the next call retries under the same name.
  Result<const std::string*> prepared(std::string_view sql) {
    if (auto it = statements_.find(sql); it != statements_.end()) return &it->second;
    std::string name = "s" + std::to_string(statements_.size());
    std::string text = numberPlaceholders(sql);
    PgResultPtr r(PQprepare(conn_.get(), name.c_str(), text.c_str(), 0, nullptr));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      return fail(trimmedMessage(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_.get())));
    }
    auto placed = statements_.emplace(std::string(sql), std::move(name));
    return &placed.first->second;
  }

  PgConnPtr conn_;
  // The service uses a fixed set of statement texts, so the map stays small.
  std::map<std::string, std::string, std::less<>> statements_;
};

namespace {

int64_t changedRows(const PGresult* result) {
  // PQcmdTuples needs a non-const pointer. It gives the count from the command tag, e.g. "3" for
  // "UPDATE 3", and an empty string when the command has none, which leaves n at 0.
  const char* text = PQcmdTuples(const_cast<PGresult*>(result));
  int64_t n = 0;
  if (text) std::from_chars(text, text + std::char_traits<char>::length(text), n);
  return n;
}

Status visitRows(const PGresult* result, const Database::RowCallback& onRow) {
  int rows = PQntuples(result);
  for (int i = 0; i < rows; ++i) {
    // The whole result is already in memory, so stopping early leaves nothing to cancel on the
    // server.
    if (!onRow(PgRow(result, i))) break;
  }
  return {};
}

}  // namespace

// url_ is declared before both pools, so it is set whenever a factory runs; a connection is reused
// only while PQstatus reports it as connected.
PostgresDatabase::PostgresDatabase(std::string url)
    : url_(std::move(url)),
      connections_(kMaxConnections, [this] { return PgConnection::connect(url_); },
                   [](const PgConnection& conn) { return conn.healthy(); }),
      // A broken session took its locks with it; the next locker connects afresh.
      lockConnections_(kMaxLockConnections, [this] { return PgConnection::connect(url_); },
                       [](const PgConnection& conn) { return conn.healthy(); }) {}

// Defined where PgConnection is complete, so the unique_ptrs can destroy it.
PostgresDatabase::~PostgresDatabase() = default;

Result<std::unique_ptr<PostgresDatabase>> PostgresDatabase::open(std::string url) {
  if (url.empty()) return fail("empty PostgreSQL address");
  auto db = std::unique_ptr<PostgresDatabase>(new PostgresDatabase(std::move(url)));
  // Forces one real connection, so an unreachable server fails open() and not the first request.
  auto first = db->connections_.lease();
  if (!first) return std::unexpected(first.error());
  return db;
}

Result<int64_t> PostgresDatabase::exec(std::string_view sql, std::span<const Value> params) {
  auto conn = connections_.lease();
  if (!conn) return std::unexpected(conn.error());
  Result<PgResultPtr> result = (*conn)->run(sql, params);
  if (!result) return std::unexpected(result.error());
  return changedRows(result->get());
}

Status PostgresDatabase::query(std::string_view sql, std::span<const Value> params,
                               const RowCallback& onRow) {
  auto conn = connections_.lease();
  if (!conn) return std::unexpected(conn.error());
  Result<PgResultPtr> result = (*conn)->run(sql, params);
  if (!result) return std::unexpected(result.error());
  return visitRows(result->get(), onRow);
}

namespace {

// The statements of a transaction on its connection.
class PgWriteTx final : public Database::WriteTx {
 public:
  explicit PgWriteTx(PgConnection& conn) : conn_(conn) {}
  using WriteTx::exec;
  using WriteTx::query;
  Result<int64_t> exec(std::string_view sql, std::span<const Database::Value> params) override {
    Result<PgResultPtr> result = conn_.run(sql, params);
    if (!result) return std::unexpected(result.error());
    return changedRows(result->get());
  }
  Status query(std::string_view sql, std::span<const Database::Value> params,
               const Database::RowCallback& onRow) override {
    Result<PgResultPtr> result = conn_.run(sql, params);
    if (!result) return std::unexpected(result.error());
    return visitRows(result->get(), onRow);
  }

 private:
  PgConnection& conn_;
};

}  // namespace

// The leased connection stays held throughout, so BEGIN, every statement of work and COMMIT share
// one session.
Status PostgresDatabase::inWriteTransaction(const std::function<Status(WriteTx&)>& work) {
  auto conn = connections_.lease();
  if (!conn) return std::unexpected(conn.error());
  if (auto begun = (*conn)->run("BEGIN", {}); !begun) return std::unexpected(begun.error());
  PgWriteTx tx(**conn);
  Status done = work(tx);
  // A failed work or failed COMMIT falls through to ROLLBACK, whose own outcome is ignored, so the
  // first error is the one returned.
  if (done) {
    auto committed = (*conn)->run("COMMIT", {});
    if (committed) return {};
    done = std::unexpected(committed.error());
  }
  (void)(*conn)->run("ROLLBACK", {});
  return done;
}

Status PostgresDatabase::underGlobalLock(std::string_view name,
                                         const std::function<Status()>& work) {
  auto conn = connections_.lease();
  if (!conn) return std::unexpected(conn.error());
  // pg_advisory_lock waits until no other session holds the key. Only the holding session can
  // release it, so the unlock goes on the same leased connection, whether work succeeds or fails.
  const Value key = lockKey(name);
  if (auto locked = (*conn)->run("SELECT pg_advisory_lock(?)", {&key, 1}); !locked) {
    return std::unexpected(locked.error());
  }
  Status done = work();
  (void)(*conn)->run("SELECT pg_advisory_unlock(?)", {&key, 1});
  return done;
}

Result<bool> PostgresDatabase::tryAdvisoryLock(int64_t key) {
  // take() removes the connection from the lock pool instead of leasing it, because a held lock
  // must keep its session until advisoryUnlock.
  Result<std::unique_ptr<PgConnection>> conn = lockConnections_.take();
  if (!conn) return std::unexpected(conn.error());
  const Value param = key;
  Result<PgResultPtr> taken = (*conn)->run("SELECT pg_try_advisory_lock(?)", {&param, 1});
  const bool held =
      taken && PQntuples(taken->get()) == 1 && PQgetvalue(taken->get(), 0, 0)[0] == 't';
  if (!held) {
    // On failure or a busy key the connection goes straight back, so only held locks occupy lock
    // connections.
    lockConnections_.put(std::move(*conn));
    if (!taken) return std::unexpected(taken.error());
    return false;
  }
  // No other session can hold this key while one of ours does, so a successful try never finds the
  // key already in lockHeld_.
  std::lock_guard lock(lockMutex_);
  lockHeld_[key] = std::move(*conn);
  return true;
}

Status PostgresDatabase::advisoryUnlock(int64_t key) {
  std::unique_ptr<PgConnection> conn;
  {
    // Only the map is guarded; the unlock round trip runs after the mutex is released, so other
    // lockers never wait on the network.
    std::lock_guard lock(lockMutex_);
    auto held = lockHeld_.find(key);
    if (held == lockHeld_.end()) return {};  // never taken here
    conn = std::move(held->second);
    lockHeld_.erase(held);
  }
  const Value param = key;
  Result<PgResultPtr> released = conn->run("SELECT pg_advisory_unlock(?)", {&param, 1});
  if (!released) {
    // Its session is closed instead, which lets the lock go all the same.
    conn.reset();
    lockConnections_.put(nullptr);
    return std::unexpected(released.error());
  }
  lockConnections_.put(std::move(conn));
  return {};
}

}  // namespace varnoke
