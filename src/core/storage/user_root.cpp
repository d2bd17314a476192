/*
 * Wraps StorageRoot for one user and adds a log line under the caller's tag whenever isRefusedLink
 * classifies a failure. openFileForRead tries a single open from the root's path first, and opens
 * the root only for errors other than absence.
 */
#include "core/storage/user_root.h"

#include <cerrno>
#include <string>

#include <fcntl.h>

#include "core/config.h"
#include "core/log.h"
#include "core/path.h"
#include "core/storage/open_beneath.h"

namespace varnoke {
namespace {

// Other failures are returned without a log line here.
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

Result<UniqueFd> UserRoot::openFileForRead(std::string_view user, std::string_view rel,
                                           std::string_view logTag) {
  constexpr int kReadFlags = O_RDONLY | O_NONBLOCK;
  const std::string rootPath = cleanPath(getStoragePath(user));
  UniqueFd direct(openFileBelowRootPath(rootPath, rel, kReadFlags));
  if (direct) return direct;
  // Saved at once, since building the message below may change errno; ENOENT and ENOTDIR return
  // without opening the root, so a missing file costs one open.
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) {
    return failErrno("open " + rootPath + "/" + std::string(rel), err);
  }
  auto root = open(user, false, logTag);
  if (!root) return std::unexpected(root.error());
  return openFileBeneath(root->storage(), rel, kReadFlags);
}

Result<UniqueFd> UserRoot::openStaging(bool create) const {
  auto staging = root_.openStaging(create);
  if (!staging) logIfRefused(logTag_, user_, staging.error());
  return staging;
}

}  // namespace varnoke
