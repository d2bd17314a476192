// How object files and their `objects` rows change together: a write lands in a temporary
// file and is renamed into place, with the row, under the lock of that object's path, so that
// a file and its row always describe the same write. Shared by every side that stores a key
// in a user's bucket (S3 uploads, copies and multipart completion; panel and proxy uploads).
// Keys ending in "/" are folder markers: a directory plus a row.
//
// Failures carry the errno. Two are the key's fault rather than the system's, with texts fit
// for a client: EISDIR, "Object key conflicts with an existing folder: <key>", and ENOTDIR,
// "Object key conflicts with an existing object on its path: <key>" (isObjectKeyConflict).
// Every other failure is the system's or the database's, with its own text and never with one
// of those two errnos (EIO stands in for them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/error.h"
#include "core/storage/atomic_file.h"
#include "core/storage/object_location.h"
#include "core/storage/open_beneath.h"
#include "core/storage/user_root.h"
#include "store/objects.h"

namespace varnoke {

class Store;

// True for the failures that a key conflicting with a folder or with a file on its path
// causes (see above).
bool isObjectKeyConflict(const Error& e);

// One object write in progress: a temporary file in root/.tmp (or in the object's own
// directory when that lies on another file system) that becomes the object on commit().
// The temporary file is removed when the write is dropped without a commit. Move-only.
class ObjectWrite {
 public:
  // Resolves `bucket`/`key` in the user's open storage root, creates the object's missing
  // parent directories with `dirMode` and opens an empty temporary file (mode 0600 until the
  // commit) in root/.tmp. An empty directory without a folder row at the object's path is
  // removed. The caller has checked the user's right to the bucket. Errors: EINVAL when the
  // key is refused by confinement or is a folder key (see putFolderMarker); the conflicts
  // above; the system's (a refused staging area: ELOOP).
  // The commit writes the row through `store`, which outlives the write.
  static Result<ObjectWrite> begin(Store& store, const UserRoot& root, std::string_view bucket,
                                   std::string_view key, mode_t dirMode = kPrivateDirMode);

  // The temporary file, open for writing at its end.
  int fd() const { return file_.fd(); }
  const ObjectLocation& location() const { return location_; }

  // Uses a complete spooled body as the new content instead of the temporary file (renamed
  // from its directory, not copied, when on the object's file system). Errors: the system's.
  Status adopt(TempFile file, uint64_t size);

  // Under the object's lock: gives the file the usual object mode (0666 before the umask) and
  // renames it into place with `row` (none: the row is left as it is). Where the key has a
  // row, the new one is written first together with a journal entry holding the previous
  // one, then the file renamed and the entry cleared; when the rename fails the previous row
  // is put back. A new key's file is renamed first and its row written after (and the file
  // removed again when the row cannot be written). Errors: EISDIR for a folder standing at
  // the path, else the database's or the system's. After a failure nothing visible has
  // changed; a stop between the row and the rename is undone at the next start
  // (reconcileObjectCommits), and a stop between a new key's rename and its row leaves only a
  // file without a row.
  Status commit(std::optional<ObjectRow> row);

 private:
  ObjectWrite(Store& store, ObjectLocation location, std::string user, std::string logTag,
              AtomicFile file)
      : store_(&store),
        location_(std::move(location)),
        user_(std::move(user)),
        logTag_(std::move(logTag)),
        file_(std::move(file)) {}

  Store* store_;
  ObjectLocation location_;
  std::string user_;
  std::string logTag_;
  AtomicFile file_;  // its directory is the object's parent directory
};

// At start, before serving: finds the commits that a stop cut short between writing the
// object's row and renaming its file into place (journalled in object_commits) and puts the
// previous row back for each whose file did not arrive (removing the row when there was
// none), so that every row describes the file at its path. Failures are logged.
void reconcileObjectCommits(Store& store);

// Stores the folder marker `key` (ending in "/") of the root's user: its directory (made, with
// missing parents, mode 0700) and `row`, under the object's lock. Errors: EINVAL when refused
// by confinement or not a folder key; ENOTDIR when a file stands at the folder's path or on
// the way to it; the system's or the database's.
Status putFolderMarker(Store& store, const UserRoot& root, std::string_view bucket,
                       std::string_view key, const ObjectRow& row);

// Removes object `key` of `bucket`: its file (a folder marker's directory only when nothing is
// left below it) and `owner`'s row, together under the object's lock so that no write of the
// key lands between the two. Without a root (`root` null) or a path that confinement allows,
// only the row goes. Failures are ignored: a delete of what is not there succeeds.
void removeObject(Store& store, const UserRoot* root, std::string_view bucket, std::string_view key,
                  std::string_view owner);

}  // namespace varnoke
