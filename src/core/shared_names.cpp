/*
 * Checks whether a bucket name and an external account name collide across users, with one
 * database query each. A bucket name that ends in ".jpg" is matched as the account name without
 * that suffix.
 */
#include "core/shared_names.h"

#include <string>

#include "core/database/schema.h"

namespace varnoke {
namespace {

constexpr std::string_view kJpgSuffix = ".jpg";

}  // namespace

std::string_view accountNameOf(std::string_view name) {
  // Only one suffix is removed: "a.jpg.jpg" gives "a.jpg".
  if (name.ends_with(kJpgSuffix)) name.remove_suffix(kJpgSuffix.size());
  return name;
}

Result<bool> isBucketNameHeldByAnotherUsersAccount(std::string_view bucket, std::string_view user) {
  auto found = db().queryInt64("SELECT 1 FROM external_accounts WHERE name = ? AND owner <> ?",
                               {accountNameOf(bucket), user});
  if (!found) return std::unexpected(found.error());
  // A present inner value means another owner's row matched; a database error passes through.
  return found->has_value();
}

Result<bool> isAccountNameHeldByAnotherUsersBucket(std::string_view account,
                                                   std::string_view user) {
  const std::string withSuffix = std::string(account) + std::string(kJpgSuffix);
  auto found = db().queryInt64("SELECT 1 FROM buckets WHERE name IN (?, ?) AND owner <> ?",
                               {account, std::string_view(withSuffix), user});
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

}  // namespace varnoke
