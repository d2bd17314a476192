#include "core/database/schema.h"

#include <atomic>

#include "core/log.h"
#include "core/settings.h"
#include "core/storage/storage_layout.h"

namespace varnoke {
namespace {

constexpr const char* kDatabaseFileName = "varnoke-s3.db";

// The schema statements, in the order they run. The two ALTER TABLE statements bring a
// buckets table made before the key pairs existed up to date; on any newer table they fail
// because the column is there, which is expected and ignored.
constexpr std::string_view kCreateBuckets =
    "CREATE TABLE IF NOT EXISTS buckets ("
    "name TEXT PRIMARY KEY, "
    "owner TEXT, "
    "access_key TEXT, "
    "secret_key TEXT, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)";
constexpr std::string_view kAddAccessKey = "ALTER TABLE buckets ADD COLUMN access_key TEXT";
constexpr std::string_view kAddSecretKey = "ALTER TABLE buckets ADD COLUMN secret_key TEXT";
constexpr std::string_view kCreateObjects =
    "CREATE TABLE IF NOT EXISTS objects ("
    "bucket TEXT, "
    "key TEXT, "
    "size INTEGER, "
    "content_type TEXT, "
    "etag TEXT, "
    "last_modified TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "owner TEXT, "
    "PRIMARY KEY(bucket, key))";
constexpr std::string_view kCreateExternalAccounts =
    "CREATE TABLE IF NOT EXISTS external_accounts ("
    "name TEXT PRIMARY KEY, "
    "bucket TEXT, "
    "access_key TEXT, "
    "secret_key TEXT, "
    "endpoint TEXT, "
    "token TEXT, "
    "owner TEXT, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)";
// Object listings read (bucket, owner, key range) and four columns; this index answers them
// from its own pages in key order. Through the primary key alone every listed row costs a
// lookup in the table, whose rows lie in upload order (about ten times slower for 100,000
// keys). Added to existing databases at start; a failure only makes listings slower.
constexpr std::string_view kCreateListingIndex =
    "CREATE INDEX IF NOT EXISTS objects_listing ON objects "
    "(bucket, owner, key, size, etag, last_modified)";

// Set once at start (tests may set it again); never destroyed, so threads still running
// while the process exits cannot meet a closed handle.
std::atomic<Database*> gDatabase{nullptr};

bool readDigits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

Status migrateSchema(Database& database) {
  for (std::string_view sql : {kCreateBuckets, kAddAccessKey, kAddSecretKey, kCreateObjects}) {
    (void)database.exec(sql);
  }
  Result<int64_t> last = database.exec(kCreateExternalAccounts);
  if (!last) return std::unexpected(last.error());
  (void)database.exec(kCreateListingIndex);
  return {};
}

void initDBAt(const std::string& configDir) {
  (void)makeDirs(configDir, 0755);  // a failure shows in the statements below
  Result<std::unique_ptr<Database>> opened =
      Database::open(joinPath({configDir, kDatabaseFileName}));
  if (!opened) logFatal("[DB] Fatal: " + opened.error().message);
  if (Status s = migrateSchema(**opened); !s) logFatal("[DB] Init error: " + s.error().message);
  delete gDatabase.exchange(opened->release());
}

void initDB() { initDBAt(settings().configDir); }

Database& db() {
  Database* database = gDatabase.load();
  if (!database) logFatal("[DB] Fatal: database used before initDB");
  return *database;
}

std::optional<std::time_t> parseDbTimestamp(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (text.size() < 19 || !readDigits(text, 0, 4, year) || text[4] != '-' ||
      !readDigits(text, 5, 2, month) || text[7] != '-' || !readDigits(text, 8, 2, day) ||
      (text[10] != ' ' && text[10] != 'T') || !readDigits(text, 11, 2, hour) || text[13] != ':' ||
      !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  if (rest == "Z") rest = {};
  if (!rest.empty()) return std::nullopt;
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  int monthDays = kDaysInMonth[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
  if (day > monthDays) return std::nullopt;
  int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

}  // namespace varnoke
