#include "s3/backend/object_store.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/database/schema.h"
#include "core/log.h"
#include "core/storage/open_beneath.h"
#include "core/storage/storage_layout.h"
#include "core/storage/temp_file.h"

namespace varnoke::s3 {
namespace {

constexpr size_t kKeyLockStripes = 256;
constexpr std::string_view kObjectContentType = "application/octet-stream";
constexpr size_t kCopyChunk = 1024 * 1024;

std::string_view lastSegment(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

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

S3Error conflictWithFolder(std::string_view key) {
  return s3Error(S3Code::InvalidRequest,
                 fmt::format("Object key conflicts with an existing folder: {}", key));
}

S3Error conflictWithFile(std::string_view key) {
  return s3Error(S3Code::InvalidRequest,
                 fmt::format("Object key conflicts with an existing object on its path: {}", key));
}

// Maps a failure to open or create the object's directories.
S3Error directoryFailure(const Error& e, std::string_view key) {
  if (e.sysErrno == ENOTDIR || e.sysErrno == EEXIST) return conflictWithFile(key);
  return internalError(e);
}

// The previous state of a row, kept to put it back when a rename fails after the row was
// written.
struct StoredRow {
  int64_t size = 0;
  std::optional<std::string> contentType;
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
  std::optional<std::string> owner;
};

Database::Value nullable(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return std::string_view(*s);
}

std::optional<std::string> optionalText(const Database::Row& row, int column) {
  auto text = row.text(column);
  if (!text) return std::nullopt;
  return std::string(*text);
}

constexpr std::string_view kSelectStoredRow =
    "SELECT size, content_type, etag, last_modified, owner FROM objects "
    "WHERE bucket = ? AND key = ?";
constexpr std::string_view kReplaceRow =
    "INSERT OR REPLACE INTO objects (bucket, key, size, content_type, etag, owner) "
    "VALUES (?, ?, ?, ?, ?, ?)";

StoredRow storedRowOf(const Database::Row& row) {
  return StoredRow{row.int64(0), optionalText(row, 1), optionalText(row, 2), optionalText(row, 3),
                   optionalText(row, 4)};
}

Status writeRow(std::string_view bucket, std::string_view key, int64_t size, std::string_view etag,
                std::string_view owner) {
  auto r = db().exec(kReplaceRow, {bucket, key, size, kObjectContentType, etag, owner});
  if (!r) return std::unexpected(r.error());
  return {};
}

void restoreRow(std::string_view bucket, std::string_view key,
                const std::optional<StoredRow>& previous) {
  Result<int64_t> r =
      previous ? db().exec(
                     "INSERT OR REPLACE INTO objects "
                     "(bucket, key, size, content_type, etag, last_modified, owner) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {bucket, key, previous->size, nullable(previous->contentType),
                      nullable(previous->etag), nullable(previous->lastModified),
                      nullable(previous->owner)})
               : db().exec("DELETE FROM objects WHERE bucket = ? AND key = ?", {bucket, key});
  if (!r) logf("[S3] could not restore the row of {}/{}: {}", bucket, key, r.error().message);
}

Result<bool> folderRowExists(std::string_view bucket, std::string_view key) {
  std::string folderKey = std::string(key) + "/";
  auto r = db().queryInt64("SELECT 1 FROM objects WHERE bucket = ? AND key = ?",
                           {bucket, std::string_view(folderKey)});
  if (!r) return std::unexpected(r.error());
  return r->has_value();
}

// Makes way for a file at the object's path: an empty directory that is no folder marker is
// removed (directories outlive the objects below them); any other directory is a conflict.
// Called with the object's lock held.
S3Status clearWayForFile(int parentDir, const ObjectLocation& loc) {
  struct stat st {};
  if (::fstatat(parentDir, loc.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return {};
  auto marker = folderRowExists(loc.bucket, loc.key);
  if (!marker) return std::unexpected(internalError(marker.error()));
  if (*marker) return std::unexpected(conflictWithFolder(loc.key));
  if (::unlinkat(parentDir, loc.name.c_str(), AT_REMOVEDIR) == 0) return {};
  if (errno == ENOTEMPTY || errno == EEXIST) return std::unexpected(conflictWithFolder(loc.key));
  return std::unexpected(internalError(failErrno("remove directory " + loc.path).error()));
}

}  // namespace

bool isFolderKey(std::string_view key) { return !key.empty() && key.back() == '/'; }

std::mutex& objectKeyLock(std::string_view objectPath) {
  static std::array<std::mutex, kKeyLockStripes> stripes;
  return stripes[std::hash<std::string_view>{}(objectPath) % kKeyLockStripes];
}

std::optional<ObjectLocation> locateObject(std::string_view root, std::string_view bucket,
                                           std::string_view key) {
  const bool folder = isFolderKey(key);
  std::string_view body = folder ? key.substr(0, key.size() - 1) : key;
  if (body.empty()) return std::nullopt;
  for (size_t pos = 0; pos <= body.size();) {
    size_t end = body.find('/', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view segment = body.substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    pos = end + 1;
  }
  std::optional<std::string> path = objectPath(root, bucket, body);
  if (!path) return std::nullopt;
  std::string cleanRoot = joinPath({root});
  if (cleanRoot.empty()) return std::nullopt;

  ObjectLocation loc;
  loc.root = std::move(cleanRoot);
  loc.bucket = std::string(bucket);
  loc.key = std::string(key);
  loc.path = std::move(*path);
  loc.name = std::string(lastSegment(body));
  loc.parentRel = std::string(bucket);
  if (size_t slash = body.rfind('/'); slash != std::string_view::npos) {
    loc.parentRel += '/';
    loc.parentRel.append(body.substr(0, slash));
  }
  loc.folder = folder;
  return loc;
}

namespace {

// The walk for kernels without openat2, and the creating path: one segment at a time from an
// open root, never following a link (O_NOFOLLOW), making missing directories when asked.
Result<UniqueFd> walkBeneath(UniqueFd dir, const std::string& root, std::string_view rel,
                             bool create) {
  std::string walked = root;
  for (size_t pos = 0; pos <= rel.size();) {
    size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    std::string segment(rel.substr(pos, end - pos));
    pos = end + 1;
    if (segment.empty()) continue;
    walked += '/';
    walked += segment;
    if (create && ::mkdirat(dir.get(), segment.c_str(), 0700) != 0 && errno != EEXIST) {
      return failErrno("mkdir " + walked);
    }
    UniqueFd next(
        ::openat(dir.get(), segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      int err = errno;
      // O_DIRECTORY reports a link as "not a directory"; tell the two apart for the caller.
      struct stat st {};
      if (err == ENOTDIR && ::fstatat(dir.get(), segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        err = ELOOP;
      }
      return failErrno("open " + walked, err);
    }
    dir = std::move(next);
  }
  return dir;
}

Result<UniqueFd> duplicate(const StorageRoot& root) {
  UniqueFd fd(::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0));
  if (!fd) return failErrno("open " + root.path());
  return fd;
}

bool hasSegment(std::string_view rel) {
  return rel.find_first_not_of('/') != std::string_view::npos;
}

}  // namespace

Result<UniqueFd> openDirBeneath(const StorageRoot& root, std::string_view rel, bool create) {
  if (!hasSegment(rel)) return duplicate(root);
  // The common case, everything already there, costs one openat2.
  const std::string relText(rel);
  UniqueFd target(openat2Beneath(root.fd(), relText.c_str(), O_RDONLY | O_DIRECTORY));
  if (target) return target;
  if (errno == ENOSYS || (create && errno == ENOENT)) {
    auto start = duplicate(root);
    if (!start) return start;
    return walkBeneath(std::move(*start), root.path(), rel, create);
  }
  return failErrno("open " + root.path() + "/" + relText);
}

Result<UniqueFd> openFileBeneath(const StorageRoot& root, std::string_view rel, int flags) {
  const std::string relText(rel);
  UniqueFd file(openat2Beneath(root.fd(), relText.c_str(), flags));
  if (file) return file;
  if (errno != ENOSYS) return failErrno("open " + root.path() + "/" + relText);
  const size_t slash = rel.rfind('/');
  const std::string_view parentRel = slash == std::string_view::npos ? "" : rel.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  auto start = duplicate(root);
  if (!start) return start;
  auto parent = walkBeneath(std::move(*start), root.path(), parentRel, false);
  if (!parent) return std::unexpected(parent.error());
  file = UniqueFd(::openat(parent->get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return failErrno("open " + root.path() + "/" + relText);
  return file;
}

Status copyFileContent(int in, int out, uint64_t length) {
  off_t offset = 0;
  auto remaining = [&] { return length - static_cast<uint64_t>(offset); };
  auto shortSource = [] { return fail("copy: the source ended early", EIO); };

  bool kernelCopy = true;
  while (kernelCopy && remaining() > 0) {
    ssize_t n = ::copy_file_range(in, &offset, out, nullptr,
                                  static_cast<size_t>(std::min<uint64_t>(remaining(), 1 << 30)), 0);
    if (n > 0) continue;
    if (n == 0) return shortSource();
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EBADF) {
      return failErrno("copy");
    }
    kernelCopy = false;
  }
  bool sendFile = true;
  while (sendFile && remaining() > 0) {
    ssize_t n =
        ::sendfile(out, in, &offset, static_cast<size_t>(std::min<uint64_t>(remaining(), 1 << 30)));
    if (n > 0) continue;
    if (n == 0) return shortSource();
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return failErrno("copy");
    sendFile = false;
  }
  if (remaining() == 0) return {};
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  while (remaining() > 0) {
    ssize_t n = ::pread(in, buf.get(), std::min<uint64_t>(remaining(), kCopyChunk), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("read");
    if (n == 0) return shortSource();
    if (Status w = writeAll(out, std::string_view(buf.get(), static_cast<size_t>(n))); !w) {
      return w;
    }
    offset += n;
  }
  return {};
}

ObjectWrite::~ObjectWrite() { discard(); }

void ObjectWrite::discard() {
  file_.reset();
  if (!tempName_.empty() && tempDir_) ::unlinkat(tempDir_.get(), tempName_.c_str(), 0);
  tempName_.clear();
}

S3Result<ObjectWrite> ObjectWrite::begin(const UserRoot& root, std::string_view bucket,
                                         std::string_view key) {
  std::optional<ObjectLocation> loc = locateObject(root.path(), bucket, key);
  if (!loc || loc->folder) {
    return std::unexpected(s3Error(S3Code::InternalError,
                                   fmt::format("open {}/{}: invalid object name", bucket, key)));
  }

  ObjectWrite w;
  w.user_ = root.user();
  auto parent = openDirBeneath(root.storage(), loc->parentRel, true);
  if (!parent) return std::unexpected(directoryFailure(parent.error(), key));
  w.parentDir_ = std::move(*parent);
  {
    std::lock_guard lock(objectKeyLock(loc->path));
    if (auto st = clearWayForFile(w.parentDir_.get(), *loc); !st)
      return std::unexpected(st.error());
  }

  // The staging area sits beside the buckets, normally on their file system; a bucket
  // directory mounted elsewhere gets its temporary file in the object's own directory, so
  // that the commit stays a rename.
  auto staging = root.openStaging(true);
  if (!staging) return std::unexpected(internalError(staging.error()));
  struct stat stagingStat {
  }, parentStat{};
  if (::fstat(staging->get(), &stagingStat) != 0 || ::fstat(w.parentDir_.get(), &parentStat) != 0) {
    return std::unexpected(internalError(failErrno("stat " + loc->path).error()));
  }
  if (stagingStat.st_dev == parentStat.st_dev) {
    w.tempDir_ = std::move(*staging);
  } else {
    w.tempDir_ = UniqueFd(::fcntl(w.parentDir_.get(), F_DUPFD_CLOEXEC, 0));
    if (!w.tempDir_) return std::unexpected(internalError(failErrno("dup").error()));
  }
  auto temp = createTempFileAt(w.tempDir_.get(), 0600);
  if (!temp) return std::unexpected(internalError(temp.error()));
  w.tempName_ = std::move(temp->name);
  w.file_ = std::move(temp->fd);
  w.location_ = std::move(*loc);
  return w;
}

S3Status ObjectWrite::adopt(SpooledContent content) {
  struct stat spoolStat {
  }, parentStat{};
  if (::fstat(content.fd.get(), &spoolStat) != 0 || ::fstat(parentDir_.get(), &parentStat) != 0) {
    return std::unexpected(internalError(failErrno("stat " + content.name).error()));
  }
  if (spoolStat.st_dev == parentStat.st_dev && content.dir) {
    discard();
    tempDir_ = std::move(content.dir);
    tempName_ = std::move(content.name);
    file_ = std::move(content.fd);
    content.release();
    return {};
  }
  if (Status copied = copyFileContent(content.fd.get(), file_.get(), content.size); !copied) {
    return std::unexpected(internalError(copied.error()));
  }
  return {};
}

S3Status ObjectWrite::commit(int64_t size, std::string_view etag) {
  if (tempName_.empty() || !file_) {
    return std::unexpected(s3Error(S3Code::InternalError, "commit of a finished object write"));
  }
  // Temporary files are private while they wait; objects get the usual file mode.
  if (::fchmod(file_.get(), 0666 & ~processUmask()) != 0) {
    return std::unexpected(internalError(failErrno("chmod " + location_.path).error()));
  }
  // close(2) is where some file systems report a failed write-back.
  if (::close(file_.release()) != 0) {
    return std::unexpected(internalError(failErrno("close " + location_.path).error()));
  }
  const ObjectLocation& loc = location_;
  // Holds the file being replaced until the rename is done and the key lock is let go. The
  // rename would otherwise drop its last reference itself, while the kernel still holds the
  // directory locks, and freeing its blocks (a synchronous discard on some file systems)
  // would stall every other create and rename in both directories. Declared before the lock,
  // so it is closed after it.
  UniqueFd replaced;
  std::lock_guard lock(objectKeyLock(loc.path));
  if (auto st = clearWayForFile(parentDir_.get(), loc); !st) return st;
  // The previous row is kept for the case that the rename below fails.
  std::optional<StoredRow> previous;
  Status row = db().inWriteTransaction([&](Database::WriteTx& tx) -> Status {
    Status read = tx.query(kSelectStoredRow, {loc.bucket, loc.key}, [&](const Database::Row& r) {
      previous = storedRowOf(r);
      return false;
    });
    if (!read) return read;
    auto written = tx.exec(kReplaceRow, {loc.bucket, loc.key, size, kObjectContentType, etag,
                                         std::string_view(user_)});
    if (!written) return std::unexpected(written.error());
    return {};
  });
  if (!row) return std::unexpected(internalError(row.error()));
  replaced =
      UniqueFd(::openat(parentDir_.get(), loc.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (::renameat(tempDir_.get(), tempName_.c_str(), parentDir_.get(), loc.name.c_str()) != 0) {
    auto failure = failErrno("rename to " + loc.path);
    restoreRow(loc.bucket, loc.key, previous);
    return std::unexpected(internalError(failure.error()));
  }
  tempName_.clear();
  return {};
}

S3Status putFolderMarker(const UserRoot& root, std::string_view bucket, std::string_view key,
                         std::string_view etag) {
  std::optional<ObjectLocation> loc = locateObject(root.path(), bucket, key);
  if (!loc || !loc->folder) {
    return std::unexpected(s3Error(S3Code::InternalError,
                                   fmt::format("mkdir {}/{}: invalid folder name", bucket, key)));
  }
  auto parent = openDirBeneath(root.storage(), loc->parentRel, true);
  if (!parent) return std::unexpected(directoryFailure(parent.error(), key));

  std::lock_guard lock(objectKeyLock(loc->path));
  if (::mkdirat(parent->get(), loc->name.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(internalError(failErrno("mkdir " + loc->path).error()));
  }
  struct stat st {};
  if (::fstatat(parent->get(), loc->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(internalError(failErrno("stat " + loc->path).error()));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(conflictWithFile(key));
  if (Status row = writeRow(loc->bucket, loc->key, 0, etag, root.user()); !row) {
    return std::unexpected(internalError(row.error()));
  }
  return {};
}

}  // namespace varnoke::s3
