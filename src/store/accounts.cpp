/*
 * Reads and writes the external_accounts table through the Database handle. Every read joins one
 * shared column list with a WHERE clause and maps each row by column position. Single-row lookups
 * keep only the first match. Writes bind absent optional fields as SQL NULL, and database errors
 * are passed on unchanged as the unexpected value.
 */
#include "store/accounts.h"

#include "core/database/database.h"

namespace varnoke {
namespace {

// Ends in a space so a WHERE clause can follow directly; accountRowOf reads these columns by their
// position in this list.
constexpr std::string_view kAccountColumns =
    "SELECT name, owner, bucket, access_key, secret_key, endpoint, token, created_at "
    "FROM external_accounts ";

// A NULL column gives nothing rather than an empty string, so a missing field stays distinct from
// an empty one.
std::optional<std::string> accountText(const Database::Row& row, int column) {
  auto text = row.text(column);
  if (!text) return std::nullopt;
  return std::string(*text);
}

AccountRow accountRowOf(const Database::Row& row) {
  AccountRow account;
  account.name = row.str(0);
  account.owner = row.str(1);
  account.bucket = accountText(row, 2);
  account.accessKey = accountText(row, 3);
  account.secretKey = accountText(row, 4);
  account.endpoint = accountText(row, 5);
  account.token = accountText(row, 6);
  account.createdAt = accountText(row, 7);
  return account;
}

// Collects every matching row, because the callback returns true to keep reading; for "WHERE owner
// = ?" the statement becomes "SELECT ... FROM external_accounts WHERE owner = ?".
Result<std::vector<AccountRow>> accountRows(Database& database, std::string_view where,
                                            std::initializer_list<Database::Value> params) {
  std::vector<AccountRow> rows;
  Status read = database.query(std::string(kAccountColumns) + std::string(where), params,
                               [&](const Database::Row& row) {
                                 rows.push_back(accountRowOf(row));
                                 return true;
                               });
  if (!read) return std::unexpected(read.error());
  return rows;
}

// An error passes through unchanged, no row gives nothing, and of several rows only the first in
// the order returned is kept.
Result<std::optional<AccountRow>> firstAccount(Result<std::vector<AccountRow>> rows) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

// Nothing binds as SQL NULL; otherwise a view of the caller's string is bound, so that string must
// outlive the statement.
Database::Value accountValue(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return std::string_view(*text);
}

}  // namespace

Result<std::optional<AccountRow>> Accounts::find(std::string_view name) {
  return firstAccount(accountRows(database_, "WHERE name = ?", {name}));
}

Result<std::optional<AccountRow>> Accounts::findOwned(std::string_view name,
                                                      std::string_view owner) {
  return firstAccount(accountRows(database_, "WHERE name = ? AND owner = ?", {name, owner}));
}

Result<std::vector<AccountRow>> Accounts::ownedBy(std::string_view owner) {
  return accountRows(database_, "WHERE owner = ?", {owner});
}

Result<bool> Accounts::save(const AccountRow& row) {
  // One statement: a new name is inserted; the owner's own row is replaced whole; another
  // owner's row (the WHERE fails) is left alone and nothing changes, which is the refusal.
  auto changed = database_.exec(
      "INSERT INTO external_accounts (name, bucket, access_key, secret_key, endpoint, token, "
      "owner) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(name) DO UPDATE SET bucket = excluded.bucket, "
      "access_key = excluded.access_key, secret_key = excluded.secret_key, "
      "endpoint = excluded.endpoint, token = excluded.token, owner = excluded.owner, "
      "created_at = CURRENT_TIMESTAMP "
      "WHERE external_accounts.owner = excluded.owner",
      {std::string_view(row.name), accountValue(row.bucket), accountValue(row.accessKey),
       accountValue(row.secretKey), accountValue(row.endpoint), accountValue(row.token),
       std::string_view(row.owner)});
  if (!changed) return std::unexpected(changed.error());
  // exec reports the rows changed: 1 for a new name or a replaced row of the same owner, and 0
  // when another owner's row made the WHERE fail, which becomes false.
  return *changed > 0;
}

Status Accounts::remove(std::string_view name, std::string_view owner) {
  auto deleted =
      database_.exec("DELETE FROM external_accounts WHERE name = ? AND owner = ?", {name, owner});
  // Deleting no row is not an error, so removing an account that is not there succeeds.
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

Result<bool> Accounts::heldByAnotherUser(std::string_view name, std::string_view user) {
  // owner <> ? matches no row whose owner is NULL, so such a row never counts as another user's.
  auto found = database_.queryInt64("SELECT 1 FROM external_accounts WHERE name = ? AND owner <> ?",
                                    {name, user});
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

}  // namespace varnoke
