/*
 * Opens a user's storage root and its staging directory through StorageRoot and passes each result
 * back unchanged, logging the user's name when the error is a refused link.
 */
#include "s3/backend/user_root.h"

#include "core/config.h"
#include "core/log.h"

namespace varnoke::s3 {
namespace {

// Only refused-link errors are logged; any other error reaches the caller without a log line.
void logIfRefused(std::string_view user, const Error& e) {
  if (isRefusedLink(e)) logf("[S3] storage root of {} refused: {}", user, e.message);
}

}  // namespace

Result<UserRoot> UserRoot::open(std::string_view user, bool create) {
  auto root = StorageRoot::open(getStoragePath(user), create);
  if (!root) {
    logIfRefused(user, root.error());
    return std::unexpected(root.error());
  }
  return UserRoot(std::string(user), std::move(*root));
}

Result<UniqueFd> UserRoot::openStaging(bool create) const {
  auto staging = root_.openStaging(create);
  if (!staging) logIfRefused(user_, staging.error());
  return staging;
}

}  // namespace varnoke::s3
