// The external_accounts table: the remote accounts users keep in the panel, each a bucket on
// another S3 service reached under the account's name (store/shared_names.h). Every call fails
// with the database's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnoke {

class Database;

struct AccountRow {
  std::string name;
  std::string owner;
  // Nothing for a NULL column (rows written by other tools); the panel always writes all five.
  std::optional<std::string> bucket;
  std::optional<std::string> accessKey;
  std::optional<std::string> secretKey;
  std::optional<std::string> endpoint;
  std::optional<std::string> token;
  std::optional<std::string> createdAt;  // "YYYY-MM-DD HH:MM:SS" (UTC) as the database keeps it
};

class Accounts {
 public:
  explicit Accounts(Database& database) : database_(database) {}

  // The account called exactly `name`, whoever owns it; nothing when there is none.
  Result<std::optional<AccountRow>> find(std::string_view name);
  // The account `name` of `owner`; nothing when `owner` has none of that name.
  Result<std::optional<AccountRow>> findOwned(std::string_view name, std::string_view owner);
  // The accounts of `owner` in the table's order.
  Result<std::vector<AccountRow>> ownedBy(std::string_view owner);
  // Stores `row` (every field but createdAt, which becomes now): a new name is inserted, the
  // owner's own row of that name replaced whole. False, and nothing changed, when the name
  // belongs to another owner.
  Result<bool> save(const AccountRow& row);
  // Removes `owner`'s account `name`; nothing happens when there is none.
  Status remove(std::string_view name, std::string_view owner);
  // Whether the account `name` belongs to someone other than `user`.
  Result<bool> heldByAnotherUser(std::string_view name, std::string_view user);

 private:
  Database& database_;
};

}  // namespace varnoke
