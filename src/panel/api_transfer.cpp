// The object actions of the panel API that move content: upload from a form and download.
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "core/config.h"
#include "core/storage/object_location.h"
#include "core/storage/storage_layout.h"
#include "core/storage/user_root.h"
#include "http/form_values.h"
#include "http/multipart_form.h"
#include "http/reply_forms.h"
#include "http/serve_content.h"
#include "http/untrusted_content.h"
#include "panel/api_handlers.h"
#include "panel/api_records.h"
#include "panel/download_thumbnail.h"
#include "panel/panel_store.h"
#include "panel/upload_target.h"
#include "store/object_write.h"
#include "store/store.h"

namespace varnoke::panel {
namespace {

constexpr mode_t kObjectDirMode = 0700;

void sendUploadError(http::ResponseWriter& response, std::string_view message) {
  http::sendJSON(response, "error", message, nullptr);
}

// The plain-text reply for a file that could not be opened, as the file serving gives it.
void sendOpenFailure(http::ResponseWriter& response, int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return http::sendTextError(response, 404, "404 page not found");
    case EACCES:
    case EPERM:
    case ELOOP:  // a link below the storage root is never followed
      return http::sendTextError(response, 403, "403 Forbidden");
    default:
      return http::sendTextError(response, 500, "500 Internal Server Error");
  }
}

}  // namespace

void handleUploadGUI(http::ResponseWriter& response, const http::FormValues& form,
                     const std::string& user) {
  // An upload beyond the size bound, or one the temporary area has no room for, stopped
  // before its body was read through: the connection closes rather than read the rest.
  if (const std::optional<Error>& failed = form.bodyError();
      failed && (http::isFileTooLarge(*failed) || http::isNoRoomToSpill(*failed))) {
    response.headers().set("Connection", "close");
    return sendUploadError(response, http::isFileTooLarge(*failed)
                                         ? "File too large"
                                         : "Server is busy, try again later");
  }
  http::FormFile* file = form.file("file");
  if (file == nullptr) return sendUploadError(response, "No file uploaded");
  const std::string bucket = form.get("bucket");
  if (bucketOwner(bucket) != user) {
    return sendUploadError(response, "Unauthorized or bucket not found");
  }
  // The form reader keeps only the last path element of the file's name; the folder comes
  // from the form value `prefix` (empty: the top of the bucket, as before it existed).
  const std::optional<std::string> target = uploadKeyOf(form.get("prefix"), file->fileName);
  if (!target) {
    return sendUploadError(
        response, isSafeEntryName(file->fileName) ? "Invalid folder" : "Invalid file name");
  }
  const std::string& key = *target;

  auto root = UserRoot::open(user, true, kApiLogTag);
  if (!root) return sendUploadError(response, root.error().message);
  auto write = ObjectWrite::begin(panelStore(), *root, bucket, key, kObjectDirMode);
  if (!write) {
    if (write.error().sysErrno == EINVAL) return sendUploadError(response, "Invalid file name");
    return sendUploadError(response, write.error().message);
  }
  Status filled = file->spilled() ? write->adopt(std::move(file->spill), file->size)
                                  : writeAll(write->fd(), file->memory);
  if (!filled) return sendUploadError(response, filled.error().message);
  // The row as the panel writes it: no entity tag, and last_modified the time of this write.
  const ObjectRow row{static_cast<int64_t>(file->size), file->contentType, std::nullopt};
  if (Status committed = write->commit(row); !committed) {
    return sendUploadError(response, committed.error().message);
  }
  http::sendJSON(response, "success", "Uploaded", nullptr);
}

void handleDownloadGUI(http::Request& request, http::ResponseWriter& response,
                       const std::string& user) {
  const std::string bucket = request.query.get("bucket");
  const std::string key = request.query.get("key");
  if (bucket.empty() || key.empty()) {
    return http::sendTextError(response, 400, "Bucket and key required");
  }
  auto owned = panelStore().objects().findOwned(bucket, key, user);
  if (!owned || !*owned) return http::sendTextError(response, 404, "Not found or unauthorized");

  std::optional<ObjectLocation> loc = locateObject(getStoragePath(user), bucket, key);
  if (!loc) return http::sendTextError(response, 404, "Not found or unauthorized");
  if (loc->folder) return sendOpenFailure(response, ENOENT);
  // Anything but a regular file is refused below.
  auto fd = UserRoot::openFileForRead(user, loc->rel(), kApiLogTag);
  if (!fd) return sendOpenFailure(response, fd.error().sysErrno);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return sendOpenFailure(response, errno);
  if (!S_ISREG(st.st_mode)) return sendOpenFailure(response, ENOENT);

  // The file is the user's own content served from the panel's origin: an uploaded HTML or
  // SVG page opened from here must not run script with the panel's session (it could renew
  // keys or delete buckets). A sandboxed document has an origin of its own; pictures shown by
  // the storage page are not documents and are unaffected.
  http::markUntrustedContent(response.headers());
  // `w` asks for a picture's thumbnail (the storage page's grid previews); anything that gives
  // none is served whole below.
  const std::string width = request.query.get("w");
  if (!width.empty() && fileThumbnailSender() &&
      fileThumbnailSender()(response, fd->get(), static_cast<uint64_t>(st.st_size), key, width)) {
    return;
  }
  http::Content content;
  content.fd = fd->get();
  content.size = static_cast<uint64_t>(st.st_size);
  content.name = key;
  content.modTime = st.st_mtime;
  http::serveContent(request, response, content);
}

}  // namespace varnoke::panel
