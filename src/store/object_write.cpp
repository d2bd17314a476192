#include "store/object_write.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "core/decimal_text.h"
#include "core/log.h"
#include "core/storage/object_key_lock.h"
#include "store/store.h"

namespace varnoke {
namespace {

// The process's file-creation mask, read without changing it (umask(2) would, for a moment,
// for every thread).
mode_t processUmask() {
  static const mode_t mask = [] {
    FilePtr f(std::fopen("/proc/self/status", "re"));
    char line[256];
    while (f && std::fgets(line, sizeof line, f.get())) {
      unsigned int value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) return static_cast<mode_t>(value);
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

std::unexpected<Error> conflictWithFolder(std::string_view key) {
  return fail(fmt::format("Object key conflicts with an existing folder: {}", key), EISDIR);
}

std::unexpected<Error> conflictWithFile(std::string_view key) {
  return fail(fmt::format("Object key conflicts with an existing object on its path: {}", key),
              ENOTDIR);
}

// A failure of the system (or the database) passed on with its text. Its errno is kept unless
// it would read as one of the key conflicts above (a staging area that is a file, a directory
// swapped in by someone else at the last moment): EIO stands in for those.
std::unexpected<Error> systemFailure(Error e) {
  if (e.sysErrno == EISDIR || e.sysErrno == ENOTDIR) e.sysErrno = EIO;
  return std::unexpected(std::move(e));
}

// A failure to open or create the object's directories: something that is no directory
// stands on the way.
std::unexpected<Error> directoryFailure(const Error& e, std::string_view key) {
  if (e.sysErrno == ENOTDIR || e.sysErrno == EEXIST) return conflictWithFile(key);
  return systemFailure(e);
}

// Test hook: VARNOKE_TEST_COMMIT_DELAY_MS, a number of milliseconds read once, holds every
// commit between its two steps (a replaced key's row and its rename; a new key's rename and
// its row), so that crash tests can stop the process there.
// Unset (the normal case) means no delay.
std::chrono::milliseconds testCommitDelay() {
  static const std::chrono::milliseconds delay = [] {
    const char* text = std::getenv("VARNOKE_TEST_COMMIT_DELAY_MS");
    auto value = text ? parseDecimalInt64(text) : std::nullopt;
    return std::chrono::milliseconds(value && *value > 0 ? *value : 0);
  }();
  return delay;
}

void restoreRow(Store& store, std::string_view logTag, std::string_view bucket,
                std::string_view key, const std::optional<StoredObject>& previous) {
  if (Status r = store.objects().restore(bucket, key, previous); !r) {
    logf("{} could not restore the row of {}/{}: {}", logTag, bucket, key, r.error().message);
  }
}

Result<bool> folderRowExists(Store& store, std::string_view bucket, std::string_view key) {
  return store.objects().exists(bucket, std::string(key) + "/");
}

// Makes way for a file at the object's path: an empty directory that is no folder marker is
// removed (directories outlive the objects below them); any other directory is a conflict.
// Called with the object's lock held.
Status clearWayForFile(Store& store, int parentDir, const ObjectLocation& loc) {
  struct stat st {};
  if (::fstatat(parentDir, loc.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {};
  auto marker = folderRowExists(store, loc.bucket, loc.key);
  if (!marker) return std::unexpected(marker.error());
  if (*marker) return conflictWithFolder(loc.key);
  if (::unlinkat(parentDir, loc.name.c_str(), AT_REMOVEDIR) == 0) return {};
  if (errno == ENOTEMPTY || errno == EEXIST) return conflictWithFolder(loc.key);
  return systemFailure(failErrno("remove directory " + loc.path).error());
}

}  // namespace

bool isObjectKeyConflict(const Error& e) { return e.sysErrno == EISDIR || e.sysErrno == ENOTDIR; }

Result<ObjectWrite> ObjectWrite::begin(Store& store, const UserRoot& root, std::string_view bucket,
                                       std::string_view key, mode_t dirMode) {
  std::optional<ObjectLocation> loc = locateObject(root.path(), bucket, key);
  if (!loc || loc->folder) {
    return fail(fmt::format("open {}/{}: invalid object name", bucket, key), EINVAL);
  }

  auto parent = openDirBeneath(root.storage(), loc->parentRel, true, dirMode);
  if (!parent) return directoryFailure(parent.error(), key);
  // A directory standing at the object's path is cleared (or refused) before any byte is
  // written. The usual case, a file or nothing there, takes no lock here: the commit looks
  // again under the lock.
  if (struct stat st {}; ::fstatat(parent->get(), loc->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(st.st_mode)) {
    std::lock_guard lock(objectKeyLock(loc->path));
    if (Status cleared = clearWayForFile(store, parent->get(), *loc); !cleared)
      return std::unexpected(cleared.error());
  }

  // The staging area sits beside the buckets, normally on their file system; a bucket
  // directory mounted elsewhere gets its temporary file in the object's own directory, so
  // that the commit stays a rename.
  auto staging = root.openStaging(true);
  if (!staging) return systemFailure(staging.error());
  auto file =
      AtomicFile::create(std::move(*parent), loc->name, loc->path, 0600, std::move(*staging));
  if (!file) return systemFailure(file.error());
  return ObjectWrite(store, std::move(*loc), root.user(), root.logTag(), std::move(*file));
}

Status ObjectWrite::adopt(TempFile file, uint64_t size) {
  if (Status st = file_.adopt(std::move(file), size); !st) return systemFailure(st.error());
  return {};
}

Status ObjectWrite::commit(std::optional<ObjectRow> row) {
  if (file_.committed() || file_.fd() < 0) return fail("commit of a finished object write", EBADF);
  // Temporary files are private while they wait; objects get the usual file mode.
  if (::fchmod(file_.fd(), 0666 & ~processUmask()) != 0) {
    return systemFailure(failErrno("chmod " + location_.path).error());
  }
  // The file's inode tells, after a crash, whether the rename below took place.
  struct stat own {};
  if (::fstat(file_.fd(), &own) != 0) {
    return systemFailure(failErrno("stat " + location_.path).error());
  }
  const auto inode = static_cast<int64_t>(own.st_ino);
  if (Status closed = file_.close(); !closed) return systemFailure(closed.error());
  const ObjectLocation& loc = location_;
  // Holds the file being replaced until the rename is done and the key lock is let go. The
  // rename would otherwise drop its last reference itself, while the kernel still holds the
  // directory locks, and freeing its blocks (a synchronous discard on some file systems)
  // would stall every other create and rename in both directories. Declared before the lock,
  // so it is closed after it.
  UniqueFd replaced;
  std::lock_guard lock(objectKeyLock(loc.path));
  if (Status st = clearWayForFile(*store_, file_.dirFd(), loc); !st) return st;
  // A key that has a row gets its new row written first, journalled with the previous one:
  // the previous row goes back when the rename below fails, and at the next start when the
  // process stops before the rename (reconcileObjectCommits). A new key needs no journal: its
  // file is renamed into place first and its row written after, so that a stop in between
  // leaves a file without a row, which neither the S3 API nor the panel's lists show (like
  // the files the token routes write), and the write costs one transaction instead of two.
  std::optional<StoredObject> previous;
  if (row) {
    auto found = store_->objects().find(loc.bucket, loc.key);
    if (!found) return std::unexpected(found.error());
    previous = std::move(*found);
  }
  const bool journalled = row && previous;
  if (journalled) {
    if (Status written = store_->journal().writeRow(loc.path, inode, loc.bucket, loc.key, *row,
                                                    user_, *previous);
        !written) {
      return written;
    }
  }
  const auto delay = row ? testCommitDelay() : std::chrono::milliseconds(0);
  if (journalled && delay.count() > 0) std::this_thread::sleep_for(delay);
  replaced = UniqueFd(::openat(file_.dirFd(), loc.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  Status renamed = file_.commit();
  if (journalled) {
    if (!renamed) restoreRow(*store_, logTag_, loc.bucket, loc.key, previous);
    if (Status forgot = store_->journal().forget(loc.path, inode); !forgot) {
      logf("{} could not clear the commit of {}/{}: {}", logTag_, loc.bucket, loc.key,
           forgot.error().message);
    }
  }
  if (!renamed) return systemFailure(renamed.error());
  if (row && !journalled) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (Status put = store_->objects().put(loc.bucket, loc.key, *row, user_); !put) {
      // The write failed: its file goes again, so that what the client was told failed is not
      // served from the path either (nothing else can have replaced it under the lock).
      (void)::unlinkat(file_.dirFd(), loc.name.c_str(), 0);
      return put;
    }
  }
  return {};
}

void reconcileObjectCommits(Store& store) {
  auto pending = store.journal().pending();
  if (!pending) {
    logf("[SERVER] Could not read the unfinished object writes: {}", pending.error().message);
    return;
  }
  // Newest first: where one key has several, the oldest previous row is the one that stays.
  for (const PendingCommit& p : *pending) {
    struct stat st {};
    const bool renamed = ::lstat(p.path.c_str(), &st) == 0 &&
                         static_cast<int64_t>(st.st_ino) == p.inode && S_ISREG(st.st_mode);
    if (!renamed) {
      logf("[SERVER] Rolling back the unfinished write of {}/{}", p.bucket, p.key);
      restoreRow(store, "[SERVER]", p.bucket, p.key, p.previous);
    }
    if (Status done = store.journal().clear(p.id); !done) {
      logf("[SERVER] Could not clear the unfinished write of {}/{}: {}", p.bucket, p.key,
           done.error().message);
    }
  }
}

Status putFolderMarker(Store& store, const UserRoot& root, std::string_view bucket,
                       std::string_view key, const ObjectRow& row) {
  std::optional<ObjectLocation> loc = locateObject(root.path(), bucket, key);
  if (!loc || !loc->folder) {
    return fail(fmt::format("mkdir {}/{}: invalid folder name", bucket, key), EINVAL);
  }
  auto parent = openDirBeneath(root.storage(), loc->parentRel, true);
  if (!parent) return directoryFailure(parent.error(), key);

  std::lock_guard lock(objectKeyLock(loc->path));
  if (::mkdirat(parent->get(), loc->name.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
    return systemFailure(failErrno("mkdir " + loc->path).error());
  }
  struct stat st {};
  if (::fstatat(parent->get(), loc->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return systemFailure(failErrno("stat " + loc->path).error());
  }
  if (!S_ISDIR(st.st_mode)) return conflictWithFile(key);
  return store.objects().put(loc->bucket, loc->key, row, root.user());
}

void removeObject(Store& store, const UserRoot* root, std::string_view bucket, std::string_view key,
                  std::string_view owner) {
  auto deleteRow = [&] { (void)store.objects().removeOwned(bucket, key, owner); };
  std::optional<ObjectLocation> loc;
  if (root) loc = locateObject(root->path(), bucket, key);
  Result<UniqueFd> parent = loc ? openDirBeneath(root->storage(), loc->parentRel, false)
                                : Result<UniqueFd>(std::unexpected(Error{"no object path"}));
  if (!parent) return deleteRow();
  std::lock_guard lock(objectKeyLock(loc->path));
  // unlinkat(2) never removes a directory for a plain key, nor a folder with anything in it.
  (void)::unlinkat(parent->get(), loc->name.c_str(), loc->folder ? AT_REMOVEDIR : 0);
  deleteRow();
}

}  // namespace varnoke
