#include "store/store.h"

#include "core/database/postgres_database.h"
#include "core/database/sqlite_database.h"
#include "core/log.h"
#include "core/path.h"
#include "store/schema.h"

namespace varnoke {
namespace {

constexpr const char* kDatabaseFileName = "varnoke-s3.db";

}  // namespace

Store::Store(std::unique_ptr<Database> database, std::string usersDir, std::string instanceId)
    : database_(std::move(database)),
      buckets_(*database_),
      objects_(*database_),
      accounts_(*database_),
      journal_(*database_, std::move(instanceId)),
      instances_(*database_),
      users_(std::move(usersDir)) {}

Store::~Store() = default;

namespace {

// `opened`: either engine's open() result.
template <class Engine>
std::unique_ptr<Store> storeOver(Result<std::unique_ptr<Engine>> opened,
                                 const std::string& usersDir, const std::string& instanceId) {
  if (!opened) logFatal("[DB] Fatal: " + opened.error().message);
  if (Status s = migrateSchema(**opened); !s) logFatal("[DB] Init error: " + s.error().message);
  return std::make_unique<Store>(std::unique_ptr<Database>(std::move(*opened)), usersDir,
                                 instanceId);
}

}  // namespace

std::unique_ptr<Store> openStore(const std::string& configDir, const std::string& usersDir) {
  (void)makeDirs(configDir, 0755);  // a failure shows in the statements below
  return storeOver(SqliteDatabase::open(joinPath({configDir, kDatabaseFileName})), usersDir, {});
}

std::unique_ptr<Store> openSharedStore(const std::string& databaseUrl, const std::string& usersDir,
                                       const std::string& instanceId) {
  return storeOver(PostgresDatabase::open(databaseUrl), usersDir, instanceId);
}

}  // namespace varnoke
