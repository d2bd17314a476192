/*
 * Implements the reads and single-row changes of the `objects` table as parameterised SQL over the
 * Database held by reference. Reads turn each result row into a StoredObject or a ListedObject by
 * column position, so each SELECT's column order must match the indices its callback reads.
 * Nullable text moves between SQL NULL and std::optional through objectText on the way out and
 * objectValue on the way in. put uses the same upsert statement as the journalled write, while
 * restore writes last_modified back itself instead of setting it to now.
 */
#include "store/objects.h"

#include <initializer_list>
#include <vector>

#include "core/database/database.h"
#include "store/object_row_sql.h"

namespace varnoke {
namespace {

// A NULL column gives nothing rather than an empty string, so a missing ETag or metadata stays
// apart from an empty one.
std::optional<std::string> objectText(const Database::Row& row, int column) {
  auto text = row.text(column);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Nothing is bound as SQL NULL, anything else as text.
Database::Value objectValue(std::optional<std::string_view> text) {
  if (!text) return nullptr;
  return *text;
}

// The row `owner` has by a query whose columns are size, content_type, etag, last_modified
// and metadata.
Result<std::optional<StoredObject>> readOwnedRow(Database& database, std::string_view sql,
                                                 std::initializer_list<Database::Value> params,
                                                 std::string_view owner) {
  // Stays nothing when the query yields no row, which is how callers learn that the row is absent.
  std::optional<StoredObject> found;
  Status read = database.query(sql, params, [&](const Database::Row& row) {
    // The owner column is not selected: the WHERE clause has already matched it, so the argument
    // is copied in. Column indices: size 0, content_type 1, etag 2, last_modified 3, metadata 4.
    found = StoredObject{row.int64(0),       std::string(owner), objectText(row, 1),
                         objectText(row, 2), objectText(row, 3), objectText(row, 4)};
    // Returning false stops the query after the first row.
    return false;
  });
  if (!read) return std::unexpected(read.error());
  return found;
}

}  // namespace

Result<std::optional<StoredObject>> Objects::findOwned(std::string_view bucket,
                                                       std::string_view key,
                                                       std::string_view owner) {
  return readOwnedRow(database_,
      "SELECT size, content_type, etag, last_modified, metadata FROM objects "
      "WHERE bucket = ? AND key = ? AND owner = ?",
      {bucket, key, owner}, owner);
}

Result<std::optional<StoredObject>> Objects::findOwnedInStandingBucket(std::string_view bucket,
                                                                        std::string_view key,
                                                                        std::string_view owner) {
  // The bucket name is bound twice, once for objects.bucket and once for buckets.name in the
  // EXISTS, so four values fill four placeholders.
  return readOwnedRow(database_,
      "SELECT size, content_type, etag, last_modified, metadata FROM objects "
      "WHERE bucket = ? AND key = ? AND owner = ? "
      "AND EXISTS (SELECT 1 FROM buckets WHERE name = ?)",
      {bucket, key, owner, bucket}, owner);
}

Result<std::optional<StoredObject>> Objects::find(std::string_view bucket,
                                                   std::string_view key) {
  std::optional<StoredObject> found;
  Status read = database_.query(
      "SELECT size, owner, content_type, etag, last_modified, metadata FROM objects "
      "WHERE bucket = ? AND key = ?",
      {bucket, key}, [&](const Database::Row& row) {
        // Here owner is selected, so every later index moves up by one compared with readOwnedRow:
        // content_type is 2 and metadata is 5.
        found = StoredObject{row.int64(0),       objectText(row, 1), objectText(row, 2),
                             objectText(row, 3), objectText(row, 4), objectText(row, 5)};
        return false;
      });
  if (!read) return std::unexpected(read.error());
  return found;
}

Result<bool> Objects::exists(std::string_view bucket, std::string_view key) {
  // queryInt64 gives an optional inside the result: a matching row yields 1, no row yields
  // nothing, so has_value is the answer.
  auto found =
      database_.queryInt64("SELECT 1 FROM objects WHERE bucket = ? AND key = ?", {bucket, key});
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

Result<int64_t> Objects::countOwned(std::string_view bucket, std::string_view owner) {
  auto count = database_.queryInt64("SELECT COUNT(*) FROM objects WHERE bucket = ? AND owner = ?",
                                    {bucket, owner});
  if (!count) return std::unexpected(count.error());
  return count->value_or(0);
}

Status Objects::scanRange(std::string_view bucket, std::string_view owner, const ObjectRange& range,
                          const ObjectVisitor& visit) {
  std::string sql =
      "SELECT key, size, etag, last_modified FROM objects WHERE bucket = ? AND owner = ? AND ";
  // For example, from "a/b" with inclusive set lists "a/b" itself; without it the scan starts
  // after "a/b", which continues a page past its last key.
  sql += range.inclusive ? "key >= ?" : "key > ?";
  // Values follow the placeholders in order: bucket, owner and from, then upTo when given, then
  // the limit.
  std::vector<Database::Value> params{bucket, owner, range.from};
  if (range.upTo) {
    sql += " AND key < ?";
    params.emplace_back(*range.upTo);
  }
  sql += " ORDER BY key LIMIT ?";
  params.emplace_back(range.limit);
  return database_.query(sql, params, [&](const Database::Row& row) {
    ListedObject listed;
    // A NULL key becomes empty. The views point into the row and are valid only for this call of
    // the visitor.
    listed.key = row.text(0).value_or("");
    listed.size = row.int64(1);
    listed.etag = row.text(2);
    listed.lastModified = row.text(3);
    return visit(listed);
  });
}

Status Objects::scanMatching(std::string_view bucket, std::string_view owner,
                             std::string_view pattern, const std::optional<ObjectPageBounds>& page,
                             const ObjectVisitor& visit) {
  std::string sql =
      "SELECT key, size, content_type, last_modified FROM objects "
      "WHERE bucket = ? AND owner = ? AND ";
  // SQLite's LIKE ignores the case of ASCII letters and has no escape character; PostgreSQL's
  // ILIKE without an escape does the same on the byte-ordered ("C") key column.
  sql += database_.engine() == "postgresql" ? "key ILIKE ? ESCAPE ''" : "key LIKE ?";
  std::vector<Database::Value> params{bucket, owner, pattern};
  // Without a page there is no ORDER BY and no LIMIT, so every match arrives in whatever order the
  // table gives. With a page, `key > after` resumes after the previous page's last key.
  if (page) {
    sql += " AND key > ? ORDER BY key LIMIT ?";
    params.emplace_back(page->after);
    params.emplace_back(page->limit);
  }
  return database_.query(sql, params, [&](const Database::Row& row) {
    ListedObject listed;
    listed.key = row.text(0).value_or("");
    listed.size = row.int64(1);
    listed.contentType = row.text(2);
    listed.lastModified = row.text(3);
    return visit(listed);
  });
}

Result<bool> Objects::setMetadata(std::string_view bucket, std::string_view key,
                                  std::string_view owner,
                                  std::optional<std::string_view> metadata) {
  // With no metadata the column is bound as NULL, which clears the stored headers.
  Database::Value stored = nullptr;
  if (metadata) stored = *metadata;
  auto changed = database_.exec(
      "UPDATE objects SET metadata = ?, last_modified = CURRENT_TIMESTAMP "
      "WHERE bucket = ? AND key = ? AND owner = ?",
      {stored, bucket, key, owner});
  if (!changed) return std::unexpected(changed.error());
  // exec returns the number of changed rows, so zero means that no row of this owner matched.
  return *changed > 0;
}

Status Objects::put(std::string_view bucket, std::string_view key, const ObjectRow& row,
                    std::string_view owner) {
  // The values must follow kReplaceObjectRow's order: bucket, key, size, content_type, etag,
  // owner, metadata. contentType is always bound as text, never as NULL.
  auto written = database_.exec(
      kReplaceObjectRow,
      {bucket, key, row.size, row.contentType, objectValue(row.etag), owner,
       objectValue(row.metadata)});
  if (!written) return std::unexpected(written.error());
  return {};
}

Status Objects::restore(std::string_view bucket, std::string_view key,
                        const std::optional<StoredObject>& previous) {
  // A missing field is bound as NULL. The view points into `previous`, which outlives the exec
  // call.
  auto text = [](const std::optional<std::string>& value) -> Database::Value {
    if (!value) return nullptr;
    return std::string_view(*value);
  };
  // With a previous row, the upsert writes back its own last_modified and owner instead of
  // CURRENT_TIMESTAMP. Without one, whatever row stands at bucket/key is deleted whoever owns it,
  // which undoes a write to a key that had no row before.
  Result<int64_t> r =
      previous
          ? database_.exec(
                "INSERT INTO objects "
                "(bucket, key, size, content_type, etag, last_modified, owner, metadata) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT (bucket, key) DO UPDATE SET size = excluded.size, "
                "content_type = excluded.content_type, etag = excluded.etag, "
                "last_modified = excluded.last_modified, owner = excluded.owner, "
                "metadata = excluded.metadata",
                {bucket, key, previous->size, text(previous->contentType), text(previous->etag),
                 text(previous->lastModified), text(previous->owner), text(previous->metadata)})
          : database_.exec("DELETE FROM objects WHERE bucket = ? AND key = ?", {bucket, key});
  if (!r) return std::unexpected(r.error());
  return {};
}

Status Objects::removeOwned(std::string_view bucket, std::string_view key, std::string_view owner) {
  // A delete that matches no row still succeeds.
  auto removed = database_.exec("DELETE FROM objects WHERE bucket = ? AND key = ? AND owner = ?",
                                {bucket, key, owner});
  if (!removed) return std::unexpected(removed.error());
  return {};
}

Status Objects::fillMissingEtag(std::string_view bucket, std::string_view key,
                                std::string_view owner, std::string_view etag) {
  // `etag IS NULL` keeps an existing tag, such as one written by a later write, from being
  // overwritten. A missing row changes nothing and still succeeds.
  auto stored = database_.exec(
      "UPDATE objects SET etag = ? WHERE bucket = ? AND key = ? AND owner = ? AND etag IS NULL",
      {etag, bucket, key, owner});
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace varnoke
