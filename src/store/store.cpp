#include "store/store.h"

#include <atomic>

#include "core/database/postgres_database.h"
#include "core/database/sqlite_database.h"
#include "core/log.h"
#include "core/path.h"
#include "core/settings.h"
#include "store/schema.h"

namespace varnoke {
namespace {

constexpr const char* kDatabaseFileName = "varnoke-s3.db";

// Set once at start (tests may set it again); never destroyed, so threads still running
// while the process exits cannot meet a closed handle.
std::atomic<Store*> gStore{nullptr};

}  // namespace

Store::Store(std::unique_ptr<Database> database, std::string instanceId)
    : database_(std::move(database)),
      buckets_(*database_),
      objects_(*database_),
      accounts_(*database_),
      journal_(*database_, std::move(instanceId)),
      instances_(*database_) {}

Store::~Store() = default;

namespace {

void openStore(Result<std::unique_ptr<Database>> opened) {
  if (!opened) logFatal("[DB] Fatal: " + opened.error().message);
  if (Status s = migrateSchema(**opened); !s) logFatal("[DB] Init error: " + s.error().message);
  delete gStore.exchange(new Store(std::move(*opened), settings().instanceId));
}

}  // namespace

void initDBAt(const std::string& configDir) {
  (void)makeDirs(configDir, 0755);  // a failure shows in the statements below
  openStore(SqliteDatabase::open(joinPath({configDir, kDatabaseFileName})));
}

void initDBOn(const std::string& databaseUrl) { openStore(PostgresDatabase::open(databaseUrl)); }

void initDB() {
  if (settings().databaseUrl) {
    initDBOn(*settings().databaseUrl);
  } else {
    initDBAt(settings().configDir);
  }
}

Store& store() {
  Store* current = gStore.load();
  if (!current) logFatal("[DB] Fatal: store used before initDB");
  return *current;
}

}  // namespace varnoke
