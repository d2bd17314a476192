// How object files and their `objects` rows change together: a write lands in a temporary
// file and is renamed into place, with the row, under a lock of that object's path, so that a
// file and its row always describe the same write. Shared by single-request uploads, copies
// and multipart completion. Keys ending in "/" are folder markers: a directory plus a row.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/storage_root.h"
#include "s3/backend/user_root.h"
#include "s3/protocol/object_body.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

// Entity tag of empty content (MD5 of nothing): what a folder marker carries.
inline constexpr std::string_view kEmptyContentEtag = "d41d8cd98f00b204e9800998ecf8427e";

// True for a key ending in "/": a folder marker.
bool isFolderKey(std::string_view key);

// The lock that orders the renames, row updates and reads of one object path within this
// process. Paths share a fixed set of mutexes by hash, so the set never grows.
std::mutex& objectKeyLock(std::string_view objectPath);

// Where one object of one user lives on disk.
struct ObjectLocation {
  std::string root;  // the user's storage root, cleaned
  std::string bucket;
  std::string key;        // as the request names it (row key)
  std::string path;       // root/bucket/key cleaned: the file (or folder) and the lock name
  std::string parentRel;  // the parent directory relative to root ("photos/a/b")
  std::string name;       // last segment of path
  bool folder = false;    // key ends in "/"
};

// Resolves bucket and key for the storage root `root`. Nothing when the confinement rule
// refuses them, or when the key is not in canonical form (an empty, "." or ".." segment other
// than the trailing "/" of a folder marker), so that a file is never reached under a name
// that differs from its row's key.
std::optional<ObjectLocation> locateObject(std::string_view root, std::string_view bucket,
                                           std::string_view key);

// Opens the directory `rel` ("a/b", "" for the root itself) below the open storage root
// without following a symbolic link. With `create`, every missing directory is made with mode
// 0700. Errors carry the errno: ENOTDIR when a non-directory stands in the way, ELOOP for a
// symbolic link, ENOENT when missing and not creating.
Result<UniqueFd> openDirBeneath(const StorageRoot& root, std::string_view rel, bool create);

// Opens the file `rel` ("bucket/a/b.txt") below the open storage root with `flags` (O_CLOEXEC
// is added) without following a symbolic link, the file itself included. Errors carry the
// errno as open(2) reports it (ELOOP for a link).
Result<UniqueFd> openFileBeneath(const StorageRoot& root, std::string_view rel, int flags);

// Copies `length` bytes of `in` from offset 0 to the current end of the empty file `out`,
// in the kernel where it can (copy_file_range, then sendfile), else by reading and writing.
// Errors: the system's text; a source shorter than `length` is an error.
Status copyFileContent(int in, int out, uint64_t length);

// One object write in progress: a temporary file in root/.tmp (or in the object's own
// directory when that lies on another file system) that becomes the object on commit().
// The temporary file is removed when the write is dropped without a commit. Move-only.
class ObjectWrite {
 public:
  // Resolves `bucket`/`key` in the user's open storage root, creates the object's parent
  // directories (mode 0700) and opens an empty temporary file (mode 0600 until the commit) in
  // root/.tmp. The caller has checked that the user owns the bucket. Errors: InternalError
  // (path refused by confinement, a refused staging area, file system failures, with the
  // system's text); InvalidRequest when a file stands where a directory is needed or the key
  // names an existing folder. Not for folder keys (see putFolderMarker).
  static S3Result<ObjectWrite> begin(const UserRoot& root, std::string_view bucket,
                                     std::string_view key);

  ObjectWrite(ObjectWrite&&) noexcept = default;
  ObjectWrite& operator=(ObjectWrite&&) noexcept = default;
  ~ObjectWrite();

  // The temporary file, open for writing at its end.
  int fd() const { return file_.get(); }
  const ObjectLocation& location() const { return location_; }

  // Uses a complete spooled body as the new content instead of the temporary file (renamed
  // from its directory, not copied, when on the object's file system). Errors: InternalError.
  S3Status adopt(SpooledContent content);

  // Under the object's lock: gives the file the usual object mode (0666 before the umask),
  // writes the row (bucket, key, `size`, application/octet-stream, `etag`, owner user), then
  // renames the file into place; when the rename fails the previous row is put back. Errors:
  // InvalidRequest for a folder standing at the path, InternalError with the database's or system's
  // text. After a failure nothing visible has changed.
  S3Status commit(int64_t size, std::string_view etag);

 private:
  ObjectWrite() = default;
  void discard();

  ObjectLocation location_;
  std::string user_;
  UniqueFd parentDir_;
  UniqueFd tempDir_;
  std::string tempName_;  // entry in tempDir_; empty once committed or discarded
  UniqueFd file_;
};

// Stores the folder marker `key` (ending in "/") of the root's user: its directory (made, with
// missing parents, mode 0700) and its row with size 0 and `etag`, under the object's lock. Errors:
// InternalError (confinement, file system, database); InvalidRequest when a file stands at the
// folder's path or on the way to it.
S3Status putFolderMarker(const UserRoot& root, std::string_view bucket, std::string_view key,
                         std::string_view etag);

}  // namespace varnoke::s3
