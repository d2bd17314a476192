#include "store/schema.h"

namespace varnoke {
namespace {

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
    "metadata TEXT, "
    "PRIMARY KEY(bucket, key))";
// The headers an object was uploaded with (user metadata, Content-Type and the like) as a JSON
// object; NULL for none. Added to objects tables made before it existed, whose rows then read
// as having none; on newer tables it fails because the column is there.
constexpr std::string_view kAddObjectMetadata = "ALTER TABLE objects ADD COLUMN metadata TEXT";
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

// The commits of object writes in flight (store/object_write.h, store/commit_journal.h): a row is
// written with the object's new row and removed once its file has been renamed into place, so that
// a start after a crash finds the writes cut short between the two and puts the previous row back.
constexpr std::string_view kCreateObjectCommits =
    "CREATE TABLE IF NOT EXISTS object_commits ("
    "id INTEGER PRIMARY KEY, "
    "path TEXT NOT NULL, "
    "inode INTEGER NOT NULL, "
    "bucket TEXT NOT NULL, "
    "key TEXT NOT NULL, "
    "previous TEXT)";

}  // namespace

Status migrateSchema(Database& database) {
  for (std::string_view sql :
       {kCreateBuckets, kAddAccessKey, kAddSecretKey, kCreateObjects, kAddObjectMetadata}) {
    (void)database.exec(sql);
  }
  for (std::string_view sql : {kCreateExternalAccounts, kCreateObjectCommits}) {
    Result<int64_t> made = database.exec(sql);
    if (!made) return std::unexpected(made.error());
  }
  (void)database.exec(kCreateListingIndex);
  return {};
}

}  // namespace varnoke
