#include "store/bucket_removal.h"

#include <string>

#include "core/config.h"
#include "core/database/database.h"
#include "core/storage/remove_tree.h"
#include "core/storage/storage_layout.h"
#include "core/storage/user_root.h"

namespace varnoke {

Result<bool> removeBucket(Store& store, std::string_view name, std::string_view owner,
                          std::string_view logTag) {
  bool removed = false;
  Status rows = store.database().inWriteTransaction([&](Database::WriteTx& tx) -> Status {
    Result<int64_t> bucket =
        tx.exec("DELETE FROM buckets WHERE name = ? AND owner = ?", {name, owner});
    if (!bucket) return std::unexpected(bucket.error());
    removed = *bucket > 0;
    if (!removed) return {};
    if (auto objects = tx.exec("DELETE FROM objects WHERE bucket = ?", {name}); !objects) {
      return std::unexpected(objects.error());
    }
    return {};
  });
  if (!rows) return std::unexpected(rows.error());
  if (!removed) return false;

  // The directory goes only with a bucket of the owner's own: where users share a storage
  // root, root(U)/B of a bucket that is not U's is someone else's.
  const std::string user(owner);
  if (bucketPath(getStoragePath(user), name)) {
    if (auto root = UserRoot::open(user, false, logTag)) {
      (void)removeTreeAt(root->fd(), std::string(name));
    }
  }
  return true;
}

}  // namespace varnoke
