#include "store/shared_names.h"

#include <string>

#include "store/store.h"

namespace varnoke {
namespace {

constexpr std::string_view kJpgSuffix = ".jpg";

}  // namespace

std::string_view accountNameOf(std::string_view name) {
  if (name.ends_with(kJpgSuffix)) name.remove_suffix(kJpgSuffix.size());
  return name;
}

Result<bool> isBucketNameHeldByAnotherUsersAccount(Store& store, std::string_view bucket,
                                                   std::string_view user) {
  return store.accounts().heldByAnotherUser(accountNameOf(bucket), user);
}

Result<bool> isAccountNameHeldByAnotherUsersBucket(Store& store, std::string_view account,
                                                   std::string_view user) {
  const std::string withSuffix = std::string(account) + std::string(kJpgSuffix);
  return store.buckets().heldByAnotherUser(account, withSuffix, user);
}

}  // namespace varnoke
