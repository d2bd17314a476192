// Moving (renaming) files and folders within one bucket of one user. Each key moves on its
// own: its file is renamed and its row follows, under the locks of both paths, so that a key
// is always wholly at its old place or wholly at its new one (file and row together), and a
// failure part-way through a folder leaves what was moved at the new place and the rest at the
// old one, with the list of what moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/storage/user_root.h"
#include "panel/move_request.h"

namespace varnoke::panel {

// The files at the new place that a move would replace: their keys (at most `listed`) and
// their number. Folder markers at the new place are no conflict: folders merge.
struct MoveConflicts {
  std::vector<std::string> keys;
  int64_t count = 0;
};
Result<MoveConflicts> findMoveConflicts(std::string_view bucket, std::string_view owner,
                                        const MoveRequest& request, size_t listed);

struct MoveOutcome {
  std::vector<std::string> moved;  // the old keys moved by this call, in the order moved
  std::optional<std::string> failedKey;  // where the move stopped, if it did
  std::string failure;                   // why, in words for the user
  int64_t remaining = 0;                 // keys still at the old place
};

// Moves at most request.limit keys of the root's user in `bucket` (the file `from`, or every
// key below the folder `from`, deepest first, folder markers after their contents), stopping
// at the first key that cannot move. A file at the new place is replaced only with
// request.replace; the rename is then an exchange, undone with the row when the row cannot
// follow. Directories left empty below the folder moved are removed (not those of folder
// markers still there). Errors (nothing moved): ENOENT "Nothing to move" when `from` has no
// row of the user; the database's.
Result<MoveOutcome> moveObjects(const UserRoot& root, std::string_view bucket,
                                const MoveRequest& request);

}  // namespace varnoke::panel
