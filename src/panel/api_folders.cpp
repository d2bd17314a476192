// The folder action of the panel API: a new, empty folder made as the S3 side makes one.
#include <cerrno>
#include <string>
#include <string_view>

#include "core/storage/object_location.h"
#include "core/storage/user_root.h"
#include "http/reply_forms.h"
#include "panel/api_handlers.h"
#include "panel/api_records.h"
#include "panel/panel_store.h"
#include "store/object_write.h"

namespace varnoke::panel {
namespace {

// The row of a folder marker as an S3 client's PUT of an empty "name/" object leaves it, so
// that S3 listings cannot tell a folder made here from one made there.
constexpr std::string_view kFolderContentType = "application/octet-stream";
constexpr std::string_view kEmptyContentTag = "d41d8cd98f00b204e9800998ecf8427e";

void sendFolderError(http::ResponseWriter& response, std::string_view message) {
  http::sendJSON(response, "error", message, nullptr);
}

}  // namespace

void handleCreateFolderGUI(http::Request& request, http::ResponseWriter& response,
                           const std::string& user) {
  const std::string bucket = request.query.get("bucket");
  const std::string key = request.query.get("key");
  if (bucket.empty() || key.empty()) return sendFolderError(response, "Bucket and key required");
  if (bucketOwner(bucket) != user) {
    return sendFolderError(response, "Unauthorized or bucket not found");
  }
  if (!isFolderKey(key)) return sendFolderError(response, "Invalid folder name");
  auto root = UserRoot::open(user, true, kApiLogTag);
  if (!root) return sendFolderError(response, root.error().message);
  Status made =
      putFolderMarker(panelStore(), *root, bucket, key, {0, kFolderContentType, kEmptyContentTag});
  if (!made) {
    if (made.error().sysErrno == EINVAL) return sendFolderError(response, "Invalid folder name");
    if (made.error().sysErrno == ENOTDIR) {
      return sendFolderError(response, "A file of that name is in the way of the folder");
    }
    return sendFolderError(response, made.error().message);
  }
  http::sendJSON(response, "success", "Folder created", nullptr);
}

}  // namespace varnoke::panel
