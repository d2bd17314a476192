// The object_commits table, the journal of object writes in flight: an entry is written in one
// transaction with the object's new row and removed once the object's file has been renamed
// into place, so that a start after a crash finds the writes cut short between the two and
// puts the previous row back (store/object_write.h). Every call fails with the database's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/objects.h"

namespace varnoke {

class Database;

// A journalled write whose entry is still there.
struct PendingCommit {
  int64_t id = 0;
  std::string path;   // the object's file
  int64_t inode = 0;  // the inode the file has once the write's rename took place
  std::string bucket;
  std::string key;
  std::optional<StoredObject> previous;  // the row before the write; nothing: there was none
};

class CommitJournal {
 public:
  // The journal of the instance `instance` (store/instances.h).
  CommitJournal(Database& database, std::string instance)
      : database_(database), instance_(std::move(instance)) {}

  // In one transaction: journals `previous`, the row of bucket/key as it stands (read by the
  // caller under the object's lock), under (path, inode) as this instance's, and writes `row`
  // as `owner`'s.
  Status writeRow(std::string_view path, int64_t inode, std::string_view bucket,
                  std::string_view key, const ObjectRow& row, std::string_view owner,
                  const StoredObject& previous);
  // Removes the entry of the write of (path, inode), whose rename is done or undone.
  Status forget(std::string_view path, int64_t inode);
  // The entries still there that are this instance's to finish, newest first: on SQLite, whose
  // file belongs to one instance, all of them; on a shared database those this instance wrote
  // and those written before entries named their instance.
  Result<std::vector<PendingCommit>> pending();
  // Removes the entry `id`.
  Status clear(int64_t id);

 private:
  Database& database_;
  std::string instance_;
};

}  // namespace varnoke
