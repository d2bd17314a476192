/*
 * Answers lookups on the buckets table and writes its rows through the Database handle. Full rows
 * are read with one shared column list and mapped by bucketRowOf. Single-row lookups go through
 * firstRow, while listings collect every row. Writes report through the changed-row count whether
 * anything happened, and each database error is returned unchanged.
 */
#include "store/buckets.h"

#include "core/database/database.h"

namespace varnoke {
namespace {

// The trailing space lets a WHERE clause follow directly; bucketRowOf reads these columns by
// position.
constexpr std::string_view kRowColumns =
    "SELECT name, owner, access_key, secret_key, created_at FROM buckets ";

BucketRow bucketRowOf(const Database::Row& row) {
  BucketRow bucket;
  bucket.name = row.str(0);
  bucket.owner = row.str(1);
  bucket.accessKey = row.str(2);
  bucket.secretKey = row.str(3);
  // Only created_at is optional here: a NULL leaves createdAt empty instead of holding text.
  if (auto created = row.text(4)) bucket.createdAt = std::string(*created);
  return bucket;
}

Result<std::optional<BucketRow>> firstRow(Database& database, const std::string& sql,
                                          std::initializer_list<Database::Value> params) {
  std::optional<BucketRow> found;
  // The callback keeps the row and returns false, whereas the listing callers return true to keep
  // reading, so a lookup yields the first matching row.
  Status read = database.query(sql, params, [&](const Database::Row& row) {
    found = bucketRowOf(row);
    return false;
  });
  if (!read) return std::unexpected(read.error());
  return found;
}

}  // namespace

Result<std::optional<BucketRow>> Buckets::find(std::string_view name) {
  return firstRow(database_, std::string(kRowColumns) + "WHERE name = ?", {name});
}

Result<std::optional<std::string>> Buckets::ownerOf(std::string_view name) {
  return database_.queryText("SELECT owner FROM buckets WHERE name = ?", {name});
}

// Unlike ownerOf, a row whose owner is NULL gives "" instead of nothing, so a caller can tell a
// row without an owner from no row at all.
Result<std::optional<std::string>> Buckets::lookup(std::string_view name) {
  std::optional<std::string> owner;
  Status read = database_.query("SELECT owner FROM buckets WHERE name = ?", {name},
                                [&](const Database::Row& row) {
                                  owner = std::string(row.text(0).value_or(""));
                                  return false;
                                });
  if (!read) return std::unexpected(read.error());
  return owner;
}

Result<std::vector<BucketRow>> Buckets::ownedBy(std::string_view owner, std::string_view onlyName) {
  std::string sql = std::string(kRowColumns) + "WHERE owner = ?";
  std::vector<Database::Value> params{owner};
  // An empty onlyName adds no filter. For owner "alice" and onlyName "photos", the statement ends
  // in "WHERE owner = ? AND name = ?" with both bound in that order.
  if (!onlyName.empty()) {
    sql += " AND name = ?";
    params.emplace_back(onlyName);
  }
  std::vector<BucketRow> rows;
  Status read = database_.query(sql, params, [&](const Database::Row& row) {
    rows.push_back(bucketRowOf(row));
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return rows;
}

Result<std::vector<std::string>> Buckets::owners() {
  std::vector<std::string> owners;
  // DISTINCT gives each owner once, and both the IS NOT NULL clause and the text check drop rows
  // without an owner.
  Status read = database_.query("SELECT DISTINCT owner FROM buckets WHERE owner IS NOT NULL", {},
                                [&](const Database::Row& row) {
                                  if (auto owner = row.text(0)) owners.emplace_back(*owner);
                                  return true;
                                });
  if (!read) return std::unexpected(read.error());
  return owners;
}

Result<bool> Buckets::create(std::string_view name, std::string_view owner,
                             const std::optional<BucketKeys>& keys) {
  // ON CONFLICT DO NOTHING turns a taken name into zero inserted rows instead of an error, whoever
  // owns the existing row; the two statements differ only in whether the key columns are given.
  Result<int64_t> inserted =
      keys
          ? database_.exec(
                "INSERT INTO buckets (name, owner, access_key, secret_key) "
                "VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
                {name, owner, std::string_view(keys->accessKey), std::string_view(keys->secretKey)})
          : database_.exec("INSERT INTO buckets (name, owner) VALUES (?, ?) ON CONFLICT DO NOTHING",
                           {name, owner});
  if (!inserted) return std::unexpected(inserted.error());
  return *inserted > 0;
}

Result<bool> Buckets::setKeys(std::string_view name, const BucketKeys& keys) {
  // The row is matched by name alone; no owner is checked here.
  Result<int64_t> updated =
      database_.exec("UPDATE buckets SET access_key = ?, secret_key = ? WHERE name = ?",
                     {std::string_view(keys.accessKey), std::string_view(keys.secretKey), name});
  if (!updated) return std::unexpected(updated.error());
  return *updated > 0;
}

Result<std::optional<SigningKey>> Buckets::signingKeyOf(std::string_view accessKey) {
  std::optional<SigningKey> found;
  // Rows with an empty secret are skipped because they cannot sign; if several buckets carry the
  // same access key, LIMIT 1 returns one of them in no set order.
  Status read = database_.query(
      "SELECT owner, secret_key FROM buckets WHERE access_key = ? AND secret_key <> '' LIMIT 1",
      {accessKey}, [&](const Database::Row& row) {
        found = SigningKey{row.str(0), row.str(1)};
        return false;
      });
  if (!read) return std::unexpected(read.error());
  return found;
}

Result<std::optional<BucketRow>> Buckets::findByKeys(std::string_view accessKey,
                                                     std::string_view secretKey) {
  return firstRow(database_,
                  std::string(kRowColumns) + "WHERE access_key = ? AND secret_key = ? LIMIT 1",
                  {accessKey, secretKey});
}

Result<bool> Buckets::hasKey(std::string_view name, std::string_view owner,
                             std::string_view accessKey) {
  auto found =
      database_.queryInt64("SELECT 1 FROM buckets WHERE name = ? AND owner = ? AND access_key = ?",
                           {name, owner, accessKey});
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

Result<bool> Buckets::heldByAnotherUser(std::string_view first, std::string_view second,
                                        std::string_view user) {
  // With first "a", second "b" and user "u", a row "b" owned by "v" gives true; rows owned by "u"
  // or with a NULL owner give false.
  auto found = database_.queryInt64("SELECT 1 FROM buckets WHERE name IN (?, ?) AND owner <> ?",
                                    {first, second, user});
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

}  // namespace varnoke
