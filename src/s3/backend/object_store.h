// How object files and their `objects` rows change together: a write lands in a temporary
// file and is renamed into place, with the row, under a lock of that object's path, so that a
// file and its row always describe the same write. Shared by single-request uploads, copies
// and multipart completion. Keys ending in "/" are folder markers: a directory plus a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/atomic_file.h"
#include "core/storage/object_location.h"
#include "core/storage/spooled_content.h"
#include "core/storage/user_root.h"
#include "s3/protocol/s3_error.h"

namespace varnoke::s3 {

// Entity tag of empty content (MD5 of nothing): what a folder marker carries.
inline constexpr std::string_view kEmptyContentEtag = "d41d8cd98f00b204e9800998ecf8427e";

// Opens the storage root of `user` for an S3 operation (UserRoot::open, refusals logged as
// "[S3]"); with `create`, missing directories are made. Errors as UserRoot::open.
Result<UserRoot> openUserRoot(std::string_view user, bool create);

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

  // The temporary file, open for writing at its end.
  int fd() const { return file_.fd(); }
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
  ObjectWrite(ObjectLocation location, std::string user, AtomicFile file)
      : location_(std::move(location)), user_(std::move(user)), file_(std::move(file)) {}

  ObjectLocation location_;
  std::string user_;
  AtomicFile file_;  // its directory is the object's parent directory
};

// Stores the folder marker `key` (ending in "/") of the root's user: its directory (made, with
// missing parents, mode 0700) and its row with size 0 and `etag`, under the object's lock. Errors:
// InternalError (confinement, file system, database); InvalidRequest when a file stands at the
// folder's path or on the way to it.
S3Status putFolderMarker(const UserRoot& root, std::string_view bucket, std::string_view key,
                         std::string_view etag);

}  // namespace varnoke::s3
