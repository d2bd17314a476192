// The store: the service's data model in one object. It owns the metadata database and hands
// out one part per table family, each with typed rows and every SQL statement of its tables:
// buckets (store/buckets.h), objects (store/objects.h), the remote accounts
// (store/accounts.h), the journal of object writes (store/commit_journal.h) and the instances
// sharing the database (store/instances.h). Nothing above
// this folder sees the database itself, so a second database engine can take its place
// behind the same parts.
#pragma once

#include <memory>
#include <string>

#include "store/accounts.h"
#include "store/buckets.h"
#include "store/commit_journal.h"
#include "store/instances.h"
#include "store/objects.h"

namespace varnoke {

class Database;

class Store {
 public:
  // The store over `database`, whose schema is up to date (store/schema.h), for the instance
  // named `instanceId` (store/instances.h).
  Store(std::unique_ptr<Database> database, std::string instanceId);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Buckets& buckets() { return buckets_; }
  Objects& objects() { return objects_; }
  Accounts& accounts() { return accounts_; }
  CommitJournal& journal() { return journal_; }
  Instances& instances() { return instances_; }

  // The database under the parts, for the store's own files and for tests that set up rows.
  Database& database() { return *database_; }

 private:
  std::unique_ptr<Database> database_;
  Buckets buckets_;
  Objects objects_;
  Accounts accounts_;
  CommitJournal journal_;
  Instances instances_;
};

// Opens the process's store: on the PostgreSQL server of VARNOKE_DATABASE_URL when set, else
// in <config dir>/varnoke-s3.db. Ends the process with
// "[DB] Fatal: <text>" when the handle cannot be prepared and with "[DB] Init error: <text>"
// when the schema cannot be brought up to date.
void initDB();

// initDB() for the database file varnoke-s3.db in `configDir` (tests and tools).
void initDBAt(const std::string& configDir);

// initDB() for the PostgreSQL server at `databaseUrl` (a libpq URI).
void initDBOn(const std::string& databaseUrl);

// The store opened by initDB(). Calling it before initDB() ends the process.
Store& store();

}  // namespace varnoke
