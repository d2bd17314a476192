// guiAPIHandler: the one entry of the panel JSON API under /api/. It authenticates the
// caller, applies the limits of a session tied to one bucket, refuses state-changing
// requests that do not come from the panel's own pages, and hands the request to one action.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "http/form_values.h"
#include "http/reply_forms.h"
#include "panel/api_actions.h"
#include "panel/api_handlers.h"
#include "panel/check_auth.h"
#include "panel/cross_site.h"
#include "panel/panel_handlers.h"
#include "panel/remote_account_actions.h"

namespace varnoke::panel {
namespace {

constexpr std::string_view kApiPrefix = "/api/";
// File content of an upload held in memory before the rest goes to a temporary file.
constexpr size_t kUploadMemoryBytes = 32 * 1024 * 1024;

void sendError(http::ResponseWriter& response, std::string_view message) {
  http::sendJSON(response, "error", message, nullptr);
}

const RemoteAccountAction* remoteHandler(ApiAction action) {
  const RemoteAccountActions& remote = remoteAccountActions();
  switch (action) {
    case ApiAction::kRemoteList:
      return &remote.list;
    case ApiAction::kRemoteAdd:
      return &remote.add;
    case ApiAction::kRemoteDelete:
      return &remote.remove;
    case ApiAction::kExternalObjects:
      return &remote.listObjects;
    case ApiAction::kExternalDelete:
      return &remote.deleteObject;
    default:
      return nullptr;
  }
}

// The bucket that the handler of a second-test action reads.
std::string boundBucketOf(const ApiActionInfo& info, const http::Request& request,
                          const http::FormValues& form) {
  switch (info.boundSource) {
    case BucketSource::kFormBucket:
      return form.get("bucket");
    case BucketSource::kQueryBucket:
      return request.query.get("bucket");
    case BucketSource::kQueryName:
      return request.query.get("name");
    case BucketSource::kNone:
      break;
  }
  return {};
}

}  // namespace

void guiAPIHandler(http::Request& request, http::ResponseWriter& response) {
  const Identity caller = checkAuth(request);
  if (!caller.authenticated) return sendError(response, "Unauthorized");

  const std::string_view path = std::string_view(request.path).starts_with(kApiPrefix)
                                    ? std::string_view(request.path).substr(kApiPrefix.size())
                                    : std::string_view();
  const ApiActionInfo* info = findApiAction(path);

  // Refused before the body is read: a request another site started, or one that does not
  // show it came from the panel's pages, has no business here, whatever it carries.
  if (info != nullptr && !info->crossSiteAllowed && !hasSameOriginSignal(request.headers)) {
    return sendError(response, "Access denied");
  }

  // Only an upload keeps file parts; every other action reads past them.
  http::FormLimits limits;
  limits.multipart.keepFiles = info != nullptr && info->keepsFiles;
  limits.multipart.fileMemoryBytes = kUploadMemoryBytes;
  limits.multipart.maxFileBytes = settings().maxUploadBytes;
  const http::FormValues form = http::readForm(request, limits);

  if (caller.isBucketBound()) {
    std::string named = form.get("bucket");
    if (named.empty()) named = form.get("name");
    if (!named.empty() && named != caller.bucket) {
      return sendError(response, "Access denied to this bucket");
    }
  }

  if (info == nullptr) return sendError(response, "Not found");

  if (caller.isBucketBound()) {
    switch (info->bucketBound) {
      case BucketBoundRule::kRefused:
        return sendError(response, "Access denied");
      case BucketBoundRule::kSecondTest: {
        const std::string bucket = boundBucketOf(*info, request, form);
        if (!bucket.empty() && bucket != caller.bucket) {
          return sendError(response, "Access denied to this bucket");
        }
        break;
      }
      case BucketBoundRule::kSessionBucket:
        break;
    }
  }

  const std::string& user = caller.user;
  switch (info->action) {
    case ApiAction::kListBuckets:
      return handleListBucketsJSON(response, user, caller.bucket);
    case ApiAction::kListObjects: {
      auto page = objectPageOf(request.query);
      if (!page) return http::sendJSON(response, "error", page.error().message, nullptr);
      return handleListObjectsJSON(
          response, user, caller.isBucketBound() ? caller.bucket : request.query.get("bucket"),
          request.query.get("prefix"), *page);
    }
    case ApiAction::kUpload:
      return handleUploadGUI(response, form, user);
    case ApiAction::kDeleteObject:
      return handleDeleteGUI(request, response, user);
    case ApiAction::kDownload:
      return handleDownloadGUI(request, response, user);
    case ApiAction::kCreateBucket:
      return handleCreateGUI(request, response, user);
    case ApiAction::kDeleteBucket:
      return handleDeleteBucketGUI(request, response, user);
    case ApiAction::kSetBucketKeys:
      return handleSetBucketKeysGUI(request, response, user);
    case ApiAction::kRemoteList:
    case ApiAction::kRemoteAdd:
    case ApiAction::kRemoteDelete:
    case ApiAction::kExternalObjects:
    case ApiAction::kExternalDelete: {
      const RemoteAccountAction* handler = remoteHandler(info->action);
      if (handler == nullptr || !*handler) return sendError(response, "Not found");
      return (*handler)(request, response, user);
    }
  }
  sendError(response, "Not found");
}

}  // namespace varnoke::panel
