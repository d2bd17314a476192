// The store: the service's data model in one object. It owns the metadata database and hands
// out one part per table family, each with typed rows and every SQL statement of its tables:
// buckets (store/buckets.h), objects (store/objects.h), the remote accounts
// (store/accounts.h), the journal of object writes (store/commit_journal.h), the instances
// sharing the database (store/instances.h) and the users of the hosting panel
// (store/users.h). Built once at start and handed to the S3 backend, the
// panel and the proxy; nothing above this folder sees the database engine (SQLite or
// PostgreSQL, core/database/database.h).
#pragma once

#include <memory>
#include <string>

#include "store/accounts.h"
#include "store/buckets.h"
#include "store/commit_journal.h"
#include "store/instances.h"
#include "store/objects.h"
#include "store/users.h"

namespace varnoke {

class Database;

class Store {
 public:
  // The store over `database`, whose schema is up to date (store/schema.h), and the users
  // files in `usersDir`, for the instance named `instanceId` (store/instances.h).
  Store(std::unique_ptr<Database> database, std::string usersDir, std::string instanceId = {});

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Buckets& buckets() { return buckets_; }
  Objects& objects() { return objects_; }
  Accounts& accounts() { return accounts_; }
  CommitJournal& journal() { return journal_; }
  Instances& instances() { return instances_; }
  const Users& users() const { return users_; }

  // The database under the parts, for the store's own files and for tests that set up rows.
  Database& database() { return *database_; }

 private:
  std::unique_ptr<Database> database_;
  Buckets buckets_;
  Objects objects_;
  Accounts accounts_;
  CommitJournal journal_;
  Instances instances_;
  Users users_;
};

// Opens the store over the database file varnoke-s3.db in `configDir` (made when missing),
// its schema brought up to date, with the users files in `usersDir`. Ends the process with "[DB]
// Fatal: <text>" when the handle cannot be prepared and with "[DB] Init error: <text>" when the
// schema cannot be brought up to date.
std::unique_ptr<Store> openStore(const std::string& configDir, const std::string& usersDir);

// Opens the store on the PostgreSQL server at `databaseUrl` (a libpq URI), shared with other
// instances, as the instance `instanceId`; otherwise as openStore().
std::unique_ptr<Store> openSharedStore(const std::string& databaseUrl, const std::string& usersDir,
                                       const std::string& instanceId);

}  // namespace varnoke
