// The move action of the panel API: rename or move a file or a folder within a bucket.
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/storage/object_location.h"
#include "core/storage/user_root.h"
#include "http/reply_forms.h"
#include "panel/api_handlers.h"
#include "panel/api_records.h"
#include "panel/move_request.h"
#include "panel/object_move.h"

namespace varnoke::panel {
namespace {

// Conflicting keys named in a refusal; the count covers the rest.
constexpr size_t kListedConflicts = 20;

// Error replies without details carry null as their data; the conflict and partial-move refusals
// pass an object instead.
void sendMoveError(http::ResponseWriter& response, std::string_view message,
                   const nlohmann::json& data = nullptr) {
  http::sendJSON(response, "error", message, data);
}

}  // namespace

void handleMoveGUI(http::Request& request, http::ResponseWriter& response,
                   const std::string& user) {
  const std::string bucket = request.query.get("bucket");
  auto asked = moveRequestOf(request.query.get("from"), request.query.get("to"),
                             request.query.get("replace"), request.query.find("limit"));
  // An empty bucket is reported before a malformed move request, so a request missing both only
  // gets "Bucket required".
  if (bucket.empty()) return sendMoveError(response, "Bucket required");
  if (!asked) return sendMoveError(response, asked.error().message);
  // bucketOwner gives nothing for a missing row or a failed read, which never equals the user, so
  // those cases and another user's bucket all get the same refusal.
  if (bucketOwner(bucket) != user) {
    return sendMoveError(response, "Unauthorized or bucket not found");
  }
  const MoveRequest& move = *asked;
  auto root = UserRoot::open(user, false, kApiLogTag);
  if (!root) return sendMoveError(response, root.error().message);
  // A name that cannot be a file of the bucket is refused before anything is looked at.
  if (!locateObject(root->path(), bucket, move.from) ||
      !locateObject(root->path(), bucket, move.to)) {
    return sendMoveError(response, "Invalid name");
  }
  // With replace set no conflict search is made and moveObjects runs at once.
  if (!move.replace) {
    auto conflicts = findMoveConflicts(bucket, user, move, kListedConflicts);
    if (!conflicts) return sendMoveError(response, conflicts.error().message);
    // One conflict names its key, as in "a/b.txt exists already"; 35 conflicts give "35 files
    // exist already at the new place", with at most kListedConflicts keys listed in the data.
    if (conflicts->count > 0) {
      const std::string message =
          conflicts->count == 1
              ? fmt::format("{} exists already", conflicts->keys.front())
              : fmt::format("{} files exist already at the new place", conflicts->count);
      return sendMoveError(response, message,
                           {{"conflict_count", conflicts->count}, {"conflicts", conflicts->keys}});
    }
  }
  auto outcome = moveObjects(*root, bucket, move);
  if (!outcome) return sendMoveError(response, outcome.error().message);
  // A move that stops partway still reports what moved; remaining includes the failed key, hence
  // the minus one, held at 0. With 3 moved and remaining 5 the text reads "3 moved, then k could
  // not move: … It and the 4 other(s) left stay where they were."
  if (outcome->failedKey) {
    const std::string message = fmt::format(
        "{} moved, then {} could not move: {}. It and the {} other(s) left stay where they were.",
        outcome->moved.size(), *outcome->failedKey, outcome->failure,
        outcome->remaining > 0 ? outcome->remaining - 1 : 0);
    return sendMoveError(response, message,
                         {{"failed", *outcome->failedKey},
                          {"moved", outcome->moved},
                          {"remaining", outcome->remaining}});
  }
  http::sendJSON(response, "success", "Moved",
                 {{"moved", outcome->moved}, {"remaining", outcome->remaining}});
}

}  // namespace varnoke::panel
