/*
 * Serves the two panel pages: each handler checks the caller's login, sends one who is not logged
 * in to /login, and renders its template with data built by storagePageData or remotePageData,
 * which read only the caller's identity, the path and the create setting.
 */
#include "panel/pages.h"

#include "core/build_info.h"
#include "core/config.h"
#include "http/reply_forms.h"
#include "panel/panel_handlers.h"
#include "panel/templates.h"

namespace varnoke::panel {

TemplateData storagePageData(const Identity& caller, std::string_view path, bool createAllowed) {
  std::string_view fromPath = path;
  while (!fromPath.empty() && fromPath.front() == '/') fromPath.remove_prefix(1);
  while (!fromPath.empty() && fromPath.back() == '/') fromPath.remove_suffix(1);
  // A bucket-bound login opens on its own bucket whatever the path asks for; the user named root
  // may create buckets even when creation is otherwise off, but not from a bucket-bound login.
  return {
      {"User", caller.user},
      {"Version", std::string(kVersion)},
      {"Title", std::string(kStoragePageTitle)},
      {"InitialBucket", caller.isBucketBound() ? caller.bucket : std::string(fromPath)},
      {"AllowCreateBucket", !caller.isBucketBound() && (createAllowed || caller.user == "root")},
      {"BucketBound", caller.isBucketBound()},
  };
}

TemplateData remotePageData(const Identity& caller) {
  return {
      {"User", caller.user},
      {"Version", std::string(kVersion)},
      {"Title", std::string(kRemotePageTitle)},
  };
}

void guiHandler(http::Request& request, http::ResponseWriter& response) {
  const Identity caller = checkAuth(request);
  if (!caller.authenticated) return http::sendRedirect(request, response, "/login");
  // The create setting is passed in, so storagePageData reads no configuration and depends only on
  // its arguments.
  const TemplateData data = storagePageData(caller, request.path, isCreateBucketAllowed());
  response.headers().set("Content-Type", "text/html");
  renderTemplate(request, response, "s3.html", data);
}

void s3RemoteUIHandler(http::Request& request, http::ResponseWriter& response) {
  const Identity caller = checkAuth(request);
  if (!caller.authenticated) return http::sendRedirect(request, response, "/login");
  // Remote accounts belong to whole users; a login tied to one bucket has none.
  if (caller.isBucketBound()) return http::sendRedirect(request, response, "/");
  response.headers().set("Content-Type", "text/html");
  renderTemplate(request, response, "s3-remote.html", remotePageData(caller));
}

}  // namespace varnoke::panel
