#include "panel/object_move.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage/object_key_lock.h"
#include "core/storage/object_location.h"
#include "core/storage/open_beneath.h"
#include "panel/panel_store.h"
#include "store/object_moves.h"

namespace varnoke::panel {
namespace {

// The locks of two object paths held together. std::lock never waits for one lock while
// holding the other, so this keeps the rule of objectKeyLock (no waiting on a second lock
// while holding one) and cannot deadlock with another mover; two paths may share a lock.
class TwoPathLocks {
 public:
  TwoPathLocks(std::string_view first, std::string_view second) {
    ObjectKeyLock& a = objectKeyLock(first);
    ObjectKeyLock& b = objectKeyLock(second);
    if (&a == &b) {
      first_ = std::unique_lock(a);
      return;
    }
    first_ = std::unique_lock(a, std::defer_lock);
    second_ = std::unique_lock(b, std::defer_lock);
    std::lock(first_, second_);
  }

 private:
  std::unique_lock<ObjectKeyLock> first_;
  std::unique_lock<ObjectKeyLock> second_;
};

std::unexpected<Error> inTheWay(std::string_view key) {
  return fail(fmt::format("A file is in the way of {}", key), ENOTDIR);
}

Status moveFile(const UserRoot& root, const ObjectLocation& from, const ObjectLocation& to,
                bool replace) {
  auto fromDir = openDirBeneath(root.storage(), from.parentRel, false);
  if (!fromDir) return fail(fmt::format("The file of {} is missing", from.key), ENOENT);
  auto toDir = openDirBeneath(root.storage(), to.parentRel, true, kPrivateDirMode);
  if (!toDir) {
    if (toDir.error().sysErrno == ENOTDIR || toDir.error().sysErrno == EEXIST) {
      return inTheWay(to.key);
    }
    return std::unexpected(toDir.error());
  }
  TwoPathLocks locks(from.path, to.path);
  struct stat st {};
  if (::fstatat(fromDir->get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return fail(fmt::format("The file of {} is missing", from.key), ENOENT);
  }
  struct stat target {};
  const bool fileThere =
      ::fstatat(toDir->get(), to.name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
  if (fileThere && S_ISDIR(target.st_mode)) {
    return fail(fmt::format("A folder is in the way of {}", to.key), EISDIR);
  }
  if (fileThere && !S_ISREG(target.st_mode)) return inTheWay(to.key);
  auto rowThere = objectRowExists(panelStore(), from.bucket, to.key);
  if (!rowThere) return std::unexpected(rowThere.error());
  if ((fileThere || *rowThere) && !replace) {
    return fail(fmt::format("{} exists already", to.key), EEXIST);
  }
  // An exchange keeps the replaced file (now at the old name) until the row has followed, so
  // that a failure can put both back; otherwise no file may appear at the new name meanwhile.
  const unsigned flags = fileThere ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(fromDir->get(), from.name.c_str(), toDir->get(), to.name.c_str(), flags) != 0) {
    return failErrno(fmt::format("rename {} to {}", from.key, to.key));
  }
  auto rows = moveObjectRow(panelStore(), from.bucket, from.key, to.key, root.user());
  if (!rows || !*rows) {
    if (::renameat2(toDir->get(), to.name.c_str(), fromDir->get(), from.name.c_str(), flags) != 0) {
      // Only a file system gone bad gets here; the row still names the old place.
      return failErrno(fmt::format("put {} back after its row could not follow", from.key));
    }
    if (!rows) return std::unexpected(rows.error());
    return fail(fmt::format("The row of {} is gone", from.key), ENOENT);
  }
  if (fileThere) (void)::unlinkat(fromDir->get(), from.name.c_str(), 0);
  return {};
}

Status moveFolderMarker(const UserRoot& root, const ObjectLocation& from,
                        const ObjectLocation& to) {
  auto toDir = openDirBeneath(root.storage(), to.parentRel, true, kPrivateDirMode);
  if (!toDir) {
    if (toDir.error().sysErrno == ENOTDIR || toDir.error().sysErrno == EEXIST) {
      return inTheWay(to.key);
    }
    return std::unexpected(toDir.error());
  }
  // The marker's own directory may be gone already (removed as empty); the row moves anyway.
  auto fromDir = openDirBeneath(root.storage(), from.parentRel, false);
  TwoPathLocks locks(from.path, to.path);
  if (::mkdirat(toDir->get(), to.name.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
    return failErrno("mkdir " + to.key);
  }
  struct stat st {};
  if (::fstatat(toDir->get(), to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return inTheWay(to.key);
  }
  auto rows = moveObjectRow(panelStore(), from.bucket, from.key, to.key, root.user());
  if (!rows) return std::unexpected(rows.error());
  if (!*rows) return fail(fmt::format("The row of {} is gone", from.key), ENOENT);
  if (fromDir) (void)::unlinkat(fromDir->get(), from.name.c_str(), AT_REMOVEDIR);
  return {};
}

// Removes the directories left empty by a key that moved out of the folder `folderRel` (the
// folder's directory below the root, "bucket/a/b"): from the key's parent upwards, up to the
// folder's own directory, stopping at one that is not empty or that holds a folder marker.
void pruneEmptyDirectories(const UserRoot& root, const ObjectLocation& moved,
                           std::string_view folderRel) {
  const std::string bucketRel = moved.bucket + "/";
  std::string dir = moved.parentRel;
  while (dir.size() >= folderRel.size() && dir.starts_with(folderRel) &&
         dir.size() > bucketRel.size()) {
    const std::string markerKey = dir.substr(bucketRel.size()) + "/";
    std::optional<ObjectLocation> marker = locateObject(root.path(), moved.bucket, markerKey);
    if (!marker) return;
    auto parent = openDirBeneath(root.storage(), marker->parentRel, false);
    if (!parent) return;
    {
      std::lock_guard lock(objectKeyLock(marker->path));
      auto kept = objectRowExists(panelStore(), moved.bucket, markerKey);
      if (!kept || *kept) return;
      if (::unlinkat(parent->get(), marker->name.c_str(), AT_REMOVEDIR) != 0) return;
    }
    dir = marker->parentRel;
  }
}

}  // namespace

Result<MoveConflicts> findMoveConflicts(std::string_view bucket, std::string_view owner,
                                        const MoveRequest& request, size_t listed) {
  std::vector<std::string> keys;
  if (request.folder) {
    auto under = objectKeysUnder(panelStore(), bucket, owner, request.from, INT64_MAX);
    if (!under) return std::unexpected(under.error());
    keys = std::move(*under);
  } else {
    keys.push_back(request.from);
  }
  MoveConflicts conflicts;
  for (const std::string& key : keys) {
    if (isFolderKey(key)) continue;
    const std::string target = movedKeyOf(request, key);
    auto there = objectRowExists(panelStore(), bucket, target);
    if (!there) return std::unexpected(there.error());
    if (!*there) continue;
    conflicts.count++;
    if (conflicts.keys.size() < listed) conflicts.keys.push_back(target);
  }
  return conflicts;
}

Result<MoveOutcome> moveObjects(const UserRoot& root, std::string_view bucket,
                                const MoveRequest& request) {
  const std::string& owner = root.user();
  std::vector<std::string> keys;
  if (request.folder) {
    auto under = objectKeysUnder(panelStore(), bucket, owner, request.from, request.limit);
    if (!under) return std::unexpected(under.error());
    keys = std::move(*under);
  } else {
    auto owned = ownsObjectRow(panelStore(), bucket, request.from, owner);
    if (!owned) return std::unexpected(owned.error());
    if (*owned) keys.push_back(request.from);
  }
  if (keys.empty()) return fail(fmt::format("Nothing to move: {} not found", request.from), ENOENT);

  const std::string folderRel = fmt::format(
      "{}/{}", bucket, std::string_view(request.from).substr(0, request.from.size() - 1));
  MoveOutcome outcome;
  for (const std::string& key : keys) {
    const std::string target = movedKeyOf(request, key);
    std::optional<ObjectLocation> from = locateObject(root.path(), bucket, key);
    std::optional<ObjectLocation> to = locateObject(root.path(), bucket, target);
    Status moved =
        !from || !to
            ? fail(fmt::format("{} is no name a file can have", !from ? key : target), EINVAL)
        : from->folder ? moveFolderMarker(root, *from, *to)
                       : moveFile(root, *from, *to, request.replace);
    if (!moved) {
      outcome.failedKey = key;
      outcome.failure = moved.error().message;
      break;
    }
    outcome.moved.push_back(key);
    if (request.folder) pruneEmptyDirectories(root, *from, folderRel);
  }
  if (request.folder) {
    auto left = countObjectKeysUnder(panelStore(), bucket, owner, request.from);
    outcome.remaining = left ? *left : static_cast<int64_t>(keys.size() - outcome.moved.size());
  } else {
    outcome.remaining = outcome.failedKey ? 1 : 0;
  }
  return outcome;
}

}  // namespace varnoke::panel
