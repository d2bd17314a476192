/*
 * Queries and renames the object rows of one bucket. Prefix listings and counts turn the prefix
 * into the key range [prefix, prefixEnd(prefix)) so the (bucket, key) index can serve them, and
 * they drop the upper bound when there is none. The rename runs as a check, a delete and an update
 * in one write transaction.
 */
#include "store/object_moves.h"

#include "core/database/database.h"
#include "store/store.h"

namespace varnoke {
namespace {

// The first text that sorts after every text beginning with `prefix` in byte order, for a
// range that can use the (bucket, key) index: the prefix with its last byte below 0xff raised
// by one and the rest dropped; empty when there is none (no upper bound).
std::string prefixEnd(std::string_view prefix) {
  // "photos/" becomes "photos0", since '/' raised by one is '0'; "a" followed by a 0xff byte drops
  // that byte and becomes "b"; "" or a prefix made only of 0xff bytes gives "".
  std::string end(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xff) end.pop_back();
  if (!end.empty()) end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return end;
}

}  // namespace

Result<std::vector<std::string>> objectKeysUnder(Store& store, std::string_view bucket,
                                                 std::string_view owner, std::string_view prefix,
                                                 int64_t limit) {
  const std::string end = prefixEnd(prefix);
  std::vector<std::string> keys;
  auto onRow = [&](const Database::Row& row) {
    keys.emplace_back(row.text(0).value_or(""));
    return true;
  };
  // Keys come highest first and `limit` caps how many are returned; with no upper bound every key
  // from `prefix` up is in range, which for an empty prefix is the whole bucket of that owner.
  Status read = end.empty()
                    ? store.database().query(
                          "SELECT key FROM objects WHERE bucket = ? AND owner = ? AND key >= ? "
                          "ORDER BY key DESC LIMIT ?",
                          {bucket, owner, prefix, limit}, onRow)
                    : store.database().query(
                          "SELECT key FROM objects WHERE bucket = ? AND owner = ? AND key >= ? "
                          "AND key < ? ORDER BY key DESC LIMIT ?",
                          {bucket, owner, prefix, std::string_view(end), limit}, onRow);
  if (!read) return std::unexpected(read.error());
  return keys;
}

Result<int64_t> countObjectKeysUnder(Store& store, std::string_view bucket, std::string_view owner,
                                     std::string_view prefix) {
  const std::string end = prefixEnd(prefix);
  auto count = end.empty() ? store.database().queryInt64(
                                 "SELECT COUNT(*) FROM objects WHERE bucket = ? AND owner = ? "
                                 "AND key >= ?",
                                 {bucket, owner, prefix})
                           : store.database().queryInt64(
                                 "SELECT COUNT(*) FROM objects WHERE bucket = ? AND owner = ? "
                                 "AND key >= ? AND key < ?",
                                 {bucket, owner, prefix, std::string_view(end)});
  if (!count) return std::unexpected(count.error());
  // COUNT(*) without grouping yields one row, and a missing value still counts as zero.
  return count->value_or(0);
}

// Looks at bucket and key only, whoever owns the row, unlike ownsObjectRow.
Result<bool> objectRowExists(Store& store, std::string_view bucket, std::string_view key) {
  auto found = store.database().queryInt64("SELECT 1 FROM objects WHERE bucket = ? AND key = ?",
                                           {bucket, key});
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

Result<bool> ownsObjectRow(Store& store, std::string_view bucket, std::string_view key,
                           std::string_view owner) {
  auto found = store.database().queryInt64(
      "SELECT 1 FROM objects WHERE bucket = ? AND key = ? AND owner = ?", {bucket, key, owner});
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

Result<bool> moveObjectRow(Store& store, std::string_view bucket, std::string_view from,
                           std::string_view to, std::string_view owner) {
  bool moved = false;
  Status done = store.database().inWriteTransaction([&](Database::WriteTx& tx) -> Status {
    bool present = false;
    // Only a row of `owner` under `from` can be moved; without one nothing changes and the result
    // is false.
    Status read = tx.query("SELECT 1 FROM objects WHERE bucket = ? AND key = ? AND owner = ?",
                           {bucket, from, owner}, [&](const Database::Row&) {
                             present = true;
                             return false;
                           });
    if (!read) return read;
    if (!present) return {};
    // Any row already at `to` in the bucket is deleted first, whoever owns it, so the renamed row
    // does not end up beside an older row with that key.
    if (auto cleared = tx.exec("DELETE FROM objects WHERE bucket = ? AND key = ?", {bucket, to});
        !cleared) {
      return std::unexpected(cleared.error());
    }
    auto renamed = tx.exec("UPDATE objects SET key = ? WHERE bucket = ? AND key = ? AND owner = ?",
                           {to, bucket, from, owner});
    if (!renamed) return std::unexpected(renamed.error());
    moved = *renamed == 1;
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return moved;
}

}  // namespace varnoke
