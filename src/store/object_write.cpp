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
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "core/database/database.h"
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

Database::Value nullable(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return std::string_view(*s);
}

Database::Value nullable(std::optional<std::string_view> s) {
  if (!s) return nullptr;
  return *s;
}

// The previous state of a row, kept to put it back when a rename fails after the row was
// written.
struct StoredRow {
  int64_t size = 0;
  std::optional<std::string> contentType;
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
  std::optional<std::string> owner;
  std::optional<std::string> metadata;
};

std::optional<std::string> optionalText(const Database::Row& row, int column) {
  auto text = row.text(column);
  if (!text) return std::nullopt;
  return std::string(*text);
}

constexpr std::string_view kSelectStoredRow =
    "SELECT size, content_type, etag, last_modified, owner, metadata FROM objects "
    "WHERE bucket = ? AND key = ?";
constexpr std::string_view kReplaceRow =
    "INSERT OR REPLACE INTO objects (bucket, key, size, content_type, etag, owner, metadata) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

StoredRow storedRowOf(const Database::Row& row) {
  return StoredRow{row.int64(0),         optionalText(row, 1), optionalText(row, 2),
                   optionalText(row, 3), optionalText(row, 4), optionalText(row, 5)};
}

// The previous row as the journal of commits keeps it: a JSON object, or NULL for none.
Database::Value journalText(const std::optional<StoredRow>& previous, std::string& text) {
  if (!previous) return nullptr;
  nlohmann::json j = {{"size", previous->size}};
  auto put = [&](const char* name, const std::optional<std::string>& value) {
    j[name] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };
  put("content_type", previous->contentType);
  put("etag", previous->etag);
  put("last_modified", previous->lastModified);
  put("owner", previous->owner);
  put("metadata", previous->metadata);
  text = j.dump();
  return std::string_view(text);
}

std::optional<StoredRow> storedRowFromJournal(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("size") || !j["size"].is_number_integer()) {
    return std::nullopt;
  }
  auto get = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  return StoredRow{j["size"].get<int64_t>(), get("content_type"), get("etag"),
                   get("last_modified"),     get("owner"),        get("metadata")};
}

constexpr std::string_view kJournalCommit =
    "INSERT INTO object_commits (path, inode, bucket, key, previous) VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view kForgetCommit =
    "DELETE FROM object_commits WHERE path = ? AND inode = ?";

// Test hook: VARNOKE_TEST_COMMIT_DELAY_MS, a number of milliseconds read once, holds every
// commit between its row and its rename, so that crash tests can stop the process there.
// Unset (the normal case) means no delay.
std::chrono::milliseconds testCommitDelay() {
  static const std::chrono::milliseconds delay = [] {
    const char* text = std::getenv("VARNOKE_TEST_COMMIT_DELAY_MS");
    auto value = text ? parseDecimalInt64(text) : std::nullopt;
    return std::chrono::milliseconds(value && *value > 0 ? *value : 0);
  }();
  return delay;
}

void restoreRow(std::string_view logTag, std::string_view bucket, std::string_view key,
                const std::optional<StoredRow>& previous) {
  Result<int64_t> r =
      previous ? store().database().exec(
                     "INSERT OR REPLACE INTO objects "
                     "(bucket, key, size, content_type, etag, last_modified, owner, metadata) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     {bucket, key, previous->size, nullable(previous->contentType),
                      nullable(previous->etag), nullable(previous->lastModified),
                      nullable(previous->owner), nullable(previous->metadata)})
               : store().database().exec("DELETE FROM objects WHERE bucket = ? AND key = ?",
                                         {bucket, key});
  if (!r) {
    logf("{} could not restore the row of {}/{}: {}", logTag, bucket, key, r.error().message);
  }
}

Result<bool> folderRowExists(std::string_view bucket, std::string_view key) {
  std::string folderKey = std::string(key) + "/";
  auto r = store().database().queryInt64("SELECT 1 FROM objects WHERE bucket = ? AND key = ?",
                                         {bucket, std::string_view(folderKey)});
  if (!r) return std::unexpected(r.error());
  return r->has_value();
}

// Makes way for a file at the object's path: an empty directory that is no folder marker is
// removed (directories outlive the objects below them); any other directory is a conflict.
// Called with the object's lock held.
Status clearWayForFile(int parentDir, const ObjectLocation& loc) {
  struct stat st {};
  if (::fstatat(parentDir, loc.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {};
  auto marker = folderRowExists(loc.bucket, loc.key);
  if (!marker) return std::unexpected(marker.error());
  if (*marker) return conflictWithFolder(loc.key);
  if (::unlinkat(parentDir, loc.name.c_str(), AT_REMOVEDIR) == 0) return {};
  if (errno == ENOTEMPTY || errno == EEXIST) return conflictWithFolder(loc.key);
  return systemFailure(failErrno("remove directory " + loc.path).error());
}

}  // namespace

bool isObjectKeyConflict(const Error& e) { return e.sysErrno == EISDIR || e.sysErrno == ENOTDIR; }

Result<ObjectWrite> ObjectWrite::begin(const UserRoot& root, std::string_view bucket,
                                       std::string_view key, mode_t dirMode) {
  std::optional<ObjectLocation> loc = locateObject(root.path(), bucket, key);
  if (!loc || loc->folder) {
    return fail(fmt::format("open {}/{}: invalid object name", bucket, key), EINVAL);
  }

  auto parent = openDirBeneath(root.storage(), loc->parentRel, true, dirMode);
  if (!parent) return directoryFailure(parent.error(), key);
  {
    std::lock_guard lock(objectKeyLock(loc->path));
    if (Status st = clearWayForFile(parent->get(), *loc); !st) return std::unexpected(st.error());
  }

  // The staging area sits beside the buckets, normally on their file system; a bucket
  // directory mounted elsewhere gets its temporary file in the object's own directory, so
  // that the commit stays a rename.
  auto staging = root.openStaging(true);
  if (!staging) return systemFailure(staging.error());
  auto file =
      AtomicFile::create(std::move(*parent), loc->name, loc->path, 0600, std::move(*staging));
  if (!file) return systemFailure(file.error());
  return ObjectWrite(std::move(*loc), root.user(), root.logTag(), std::move(*file));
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
  if (Status st = clearWayForFile(file_.dirFd(), loc); !st) return st;
  // The previous row is kept for the case that the rename below fails, and journalled with
  // the new row for the case that the process stops before the rename: the next start then
  // puts it back (reconcileObjectCommits).
  std::optional<StoredRow> previous;
  if (row) {
    Status written = store().database().inWriteTransaction([&](Database::WriteTx& tx) -> Status {
      Status read = tx.query(kSelectStoredRow, {loc.bucket, loc.key}, [&](const Database::Row& r) {
        previous = storedRowOf(r);
        return false;
      });
      if (!read) return read;
      std::string previousText;
      auto journalled = tx.exec(kJournalCommit, {std::string_view(loc.path), inode, loc.bucket,
                                                 loc.key, journalText(previous, previousText)});
      if (!journalled) return std::unexpected(journalled.error());
      auto replacedRow = tx.exec(
          kReplaceRow, {loc.bucket, loc.key, row->size, row->contentType, nullable(row->etag),
                        std::string_view(user_), nullable(row->metadata)});
      if (!replacedRow) return std::unexpected(replacedRow.error());
      return {};
    });
    if (!written) return written;
  }
  if (auto delay = testCommitDelay(); row && delay.count() > 0) std::this_thread::sleep_for(delay);
  replaced = UniqueFd(::openat(file_.dirFd(), loc.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  Status renamed = file_.commit();
  if (!renamed && row) restoreRow(logTag_, loc.bucket, loc.key, previous);
  if (row) {
    if (auto forgot = store().database().exec(kForgetCommit, {std::string_view(loc.path), inode});
        !forgot) {
      logf("{} could not clear the commit of {}/{}: {}", logTag_, loc.bucket, loc.key,
           forgot.error().message);
    }
  }
  if (!renamed) return systemFailure(renamed.error());
  return {};
}

void reconcileObjectCommits() {
  struct Pending {
    int64_t id = 0;
    std::string path;
    int64_t inode = 0;
    std::string bucket;
    std::string key;
    std::optional<std::string> previous;
  };
  std::vector<Pending> pending;
  Status read = store().database().query(
      "SELECT id, path, inode, bucket, key, previous FROM object_commits ORDER BY id DESC", {},
      [&](const Database::Row& r) {
        pending.push_back(Pending{r.int64(0), std::string(r.text(1).value_or("")), r.int64(2),
                                  std::string(r.text(3).value_or("")),
                                  std::string(r.text(4).value_or("")), optionalText(r, 5)});
        return true;
      });
  if (!read) {
    logf("[SERVER] Could not read the unfinished object writes: {}", read.error().message);
    return;
  }
  // Newest first: where one key has several, the oldest previous row is the one that stays.
  for (const Pending& p : pending) {
    struct stat st {};
    const bool renamed = ::lstat(p.path.c_str(), &st) == 0 &&
                         static_cast<int64_t>(st.st_ino) == p.inode && S_ISREG(st.st_mode);
    if (!renamed) {
      logf("[SERVER] Rolling back the unfinished write of {}/{}", p.bucket, p.key);
      std::optional<std::string_view> text;
      if (p.previous) text = *p.previous;
      restoreRow("[SERVER]", p.bucket, p.key, storedRowFromJournal(text));
    }
    if (auto done = store().database().exec("DELETE FROM object_commits WHERE id = ?", {p.id});
        !done) {
      logf("[SERVER] Could not clear the unfinished write of {}/{}: {}", p.bucket, p.key,
           done.error().message);
    }
  }
}

Status putFolderMarker(const UserRoot& root, std::string_view bucket, std::string_view key,
                       const ObjectRow& row) {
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
  auto written = store().database().exec(
      kReplaceRow, {loc->bucket, loc->key, row.size, row.contentType, nullable(row.etag),
                    std::string_view(root.user()), nullable(row.metadata)});
  if (!written) return std::unexpected(written.error());
  return {};
}

void removeObject(const UserRoot* root, std::string_view bucket, std::string_view key,
                  std::string_view owner) {
  auto deleteRow = [&] {
    (void)store().database().exec("DELETE FROM objects WHERE bucket = ? AND key = ? AND owner = ?",
                                  {bucket, key, owner});
  };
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
