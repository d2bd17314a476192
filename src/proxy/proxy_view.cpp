// handleProxyView: the public view and download routes. The name from the path is looked up
// as a remote account first and as a local bucket second; the file or object is sent as it
// is, or as a JPEG thumbnail when `w` asks for one and the content is a picture.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "core/config.h"
#include "core/shared_budget.h"
#include "core/storage/object_location.h"
#include "core/storage/temp_file.h"
#include "core/storage/user_root.h"
#include "http/reply_forms.h"
#include "http/serve_content.h"
#include "http/untrusted_content.h"
#include "proxy/content_disposition.h"
#include "proxy/proxy_handlers.h"
#include "proxy/proxy_store.h"
#include "proxy/remote/remote_accounts.h"
#include "proxy/remote/s3_client.h"
#include "proxy/thumbnail/thumbnail.h"
#include "proxy/thumbnail/thumbnail_reply.h"
#include "proxy/thumbnail/thumbnail_source.h"
#include "proxy/view_target.h"
#include "store/store.h"

namespace varnoke::proxy {
namespace {

constexpr std::string_view kViewLogTag = "[Proxy]";
constexpr std::string_view kNotFoundOnDisk = "File not found on disk";

// The local branch: `name` is a bucket of this service.
void serveLocalFile(const http::Request& request, http::ResponseWriter& w, std::string_view name,
                    const std::string& key, bool download) {
  auto owner = proxyStore().buckets().ownerOf(name);
  if (!owner) return http::sendTextError(w, 500, "Internal Server Error");
  if (!*owner) return http::sendTextError(w, 404, "Account or Bucket not found");

  // Every way to the file goes through the confined open below the owner's root: no ".." out
  // of the bucket, no symbolic link anywhere on the way.
  std::optional<KeyInBucket> place = keyInBucket(getStoragePath(**owner), name, key);
  if (!place) return http::sendTextError(w, 404, kNotFoundOnDisk);
  // A file being written shows only under its temporary name, which is no object.
  if (isTempFileName(place->name)) return http::sendTextError(w, 404, kNotFoundOnDisk);
  // Only regular files are served (a directory is no file to hand out).
  auto file = UserRoot::openFileForRead(**owner, place->rel(), kViewLogTag);
  if (!file) return http::sendTextError(w, 404, kNotFoundOnDisk);
  struct stat st {};
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return http::sendTextError(w, 404, kNotFoundOnDisk);
  }
  const auto size = static_cast<uint64_t>(st.st_size);

  const std::string contentType = localContentType(key);
  w.headers().set("Content-Type", contentType);
  if (download) w.headers().set("Content-Disposition", attachmentDisposition(keyFileName(key)));

  if (auto width = thumbnailWidthFor(contentType, request.query.get("w"))) {
    if (sendFileThumbnailIfPicture(w, file->get(), size, *width)) return;
  }

  http::Content content;
  content.fd = file->get();
  content.size = size;
  content.name = key;
  content.modTime = st.st_mtime;
  http::serveContent(request, w, content);
}

// The remote branch: `account` is a bucket on another S3 service. The object flows from the
// remote reply to the client as it arrives. Only while a thumbnail is tried are its bytes
// held (at most kMaxThumbnailSourceBytes), so that content that gives no thumbnail can still
// be sent whole.
void serveRemoteObject(const http::Request& request, http::ResponseWriter& w,
                       const S3Config& account, const std::string& key, bool download) {
  auto client = S3Client::make(account);
  if (!client) {
    return http::sendTextError(w, 500, "Failed to create S3 session: " + client.error().message);
  }

  const std::string wanted = request.query.get("w");
  std::optional<int> width;
  bool holding = false;  // bytes go to `held` for a thumbnail instead of to the client
  std::string held;
  // What `held` takes, in the memory that all thumbnails share: when it is not free, the
  // object is sent as it comes instead. Held objects never take the last half of it, so the
  // thumbnails being decoded can always have their memory in time.
  SharedBudget& budget = thumbnailMemoryBudget();
  BudgetReservation heldMemory = budget.empty();
  auto makeRoom = [&](size_t more) {
    const size_t needed = held.size() + more;
    if (needed <= held.capacity()) return true;
    const size_t capacity =
        std::max(needed, std::min(held.capacity() * 2, kMaxThumbnailSourceBytes));
    if (capacity > heldMemory.units() &&
        !heldMemory.tryGrow(capacity - heldMemory.units(), budget.total() / 2)) {
      return false;
    }
    held.reserve(capacity);
    return true;
  };

  // The head of the reply, once the object's type is known. The remote's date and entity tag
  // stay behind: the body is copied as it comes, without ranges or conditions. Its length is
  // passed on when the remote gave one, so that a transfer the remote breaks off shows as a
  // cut-short reply instead of a complete, shorter object.
  std::string contentType;
  std::optional<uint64_t> declaredLength;
  auto startReply = [&](std::optional<uint64_t> length) {
    w.headers().set("Content-Type", contentType);  // an empty type is sent as it is
    if (length) w.headers().set("Content-Length", std::to_string(*length));
    return w.writeHead(200);
  };
  // Gives up the thumbnail: what was held goes out first, the rest follows as it comes.
  auto stopHolding = [&] {
    holding = false;
    if (!startReply(declaredLength)) return false;
    bool ok = held.empty() || w.write(held);
    std::string().swap(held);
    heldMemory.release();
    return ok;
  };

  ObjectSink sink;
  sink.onHead = [&](const ObjectHead& head) {
    contentType = remoteContentType(head.contentType, key, request.path);
    declaredLength = head.contentLength;
    width = thumbnailWidthFor(contentType, wanted);
    // Set now so that a thumbnail keeps it too.
    if (download) w.headers().set("Content-Disposition", attachmentDisposition(keyFileName(key)));
    // An object declared longer than the bound is never decoded, so it is not held either.
    holding = width && (!head.contentLength || *head.contentLength <= kMaxThumbnailSourceBytes);
    if (holding && head.contentLength) holding = makeRoom(static_cast<size_t>(*head.contentLength));
    if (holding) return true;
    // HEAD needs no body: stopping here spares fetching the object.
    return startReply(declaredLength) && !request.isHead();
  };
  sink.onData = [&](std::string_view bytes) {
    if (!holding) return w.write(bytes);
    if (held.size() + bytes.size() > kMaxThumbnailSourceBytes) {
      return stopHolding() && w.write(bytes);
    }
    if (!makeRoom(bytes.size())) return stopHolding() && w.write(bytes);
    held.append(bytes);
    // Content that does not start as a picture is passed on at once.
    if (held.size() >= 8 && detectPictureFormat({reinterpret_cast<const uint8_t*>(held.data()),
                                                 8}) == PictureFormat::kNone) {
      return stopHolding();
    }
    return true;
  };

  auto got = client->GetObject(account.Bucket, key, sink);
  if (!got) {
    // Once the reply has begun it can only end early; before that the error is the reply.
    if (!w.headersSent()) {
      w.headers().clear();
      http::markUntrustedContent(w.headers());
      http::sendTextError(w, 500, "S3 GetObject error: " + got.error().text());
    }
    return;
  }
  if (!holding) return;
  MemoryPictureSource bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(held.data()), held.size()));
  if (sendThumbnailIfPicture(w, bytes, *width)) return;
  // Sent whole from its first byte, now with its length known.
  if (startReply(held.size())) w.write(held);
}

void serveProxyView(http::Request& request, http::ResponseWriter& w, bool download) {
  // Every reply here may carry a customer's bytes (a file, a remote object, a thumbnail of
  // one, a remote service's error text): none may run as a page of the panel's origin.
  http::markUntrustedContent(w.headers());
  std::optional<std::string_view> name = viewNameOf(request.path);
  if (!name) return http::sendTextError(w, 400, "Invalid path structure");
  const std::string key = request.query.get("id");
  if (key.empty()) return http::sendTextError(w, 400, "Parameter 'id' (S3 Key) is required");
  // A remote account hides a local bucket of the same name on these routes, unless the two
  // belong to different users.
  if (auto account = getProxyAccount(proxyStore(), *name)) {
    return serveRemoteObject(request, w, *account, key, download);
  }
  serveLocalFile(request, w, *name, key, download);
}

}  // namespace

void handleProxyView(http::Request& request, http::ResponseWriter& w, bool download) {
  try {
    serveProxyView(request, w, download);
  } catch (const std::exception&) {
    // Out of memory and the like: a plain error while nothing is sent yet, else the reply
    // is cut short.
    if (!w.headersSent()) {
      w.headers().clear();
      http::sendTextError(w, 500, "Internal Server Error");
    }
  }
}

}  // namespace varnoke::proxy
