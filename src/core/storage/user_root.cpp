#include "core/storage/user_root.h"

#include "core/config.h"
#include "core/log.h"

namespace varnoke {
namespace {

void logIfRefused(std::string_view logTag, std::string_view user, const Error& e) {
  if (isRefusedLink(e)) logf("{} storage root of {} refused: {}", logTag, user, e.message);
}

}  // namespace

Result<UserRoot> UserRoot::open(std::string_view user, bool create, std::string_view logTag) {
  auto root = StorageRoot::open(getStoragePath(user), create);
  if (!root) {
    logIfRefused(logTag, user, root.error());
    return std::unexpected(root.error());
  }
  return UserRoot(std::string(user), std::move(*root), logTag);
}

Result<UniqueFd> UserRoot::openStaging(bool create) const {
  auto staging = root_.openStaging(create);
  if (!staging) logIfRefused(logTag_, user_, staging.error());
  return staging;
}

}  // namespace varnoke
