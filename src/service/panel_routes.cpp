/*
 * Holds panel routes as (pattern, handler) pairs in insertion order. A request is served by first
 * redirecting a non-canonical path, then picking the longest matching pattern and calling its
 * handler. The file also fills the service's route table and hands the panel the proxy's
 * remote-account and thumbnail code.
 */
#include "service/panel_routes.h"

#include "core/path.h"
#include "http/status_reason.h"
#include "http/url.h"
#include "panel/download_thumbnail.h"
#include "panel/panel_handlers.h"
#include "panel/remote_account_actions.h"
#include "proxy/proxy_handlers.h"
#include "proxy/remote_account_handlers.h"
#include "proxy/remote_browse.h"
#include "proxy/thumbnail/thumbnail_reply.h"
#include "proxy/view_target.h"

namespace varnoke::service {

void PanelRouteTable::add(std::string pattern, http::Handler handler) {
  routes_.emplace_back(std::move(pattern), std::move(handler));
}

std::string_view PanelRouteTable::match(std::string_view path) const {
  std::string_view best;
  for (const auto& [pattern, handler] : routes_) {
    const bool subtree = pattern.back() == '/';
    // Example: "/api/files" fits both "/" and "/api/", and "/api/" wins as the longer. "/login/x"
    // fits only "/", because "/login" matches exactly.
    const bool fits = subtree ? path.starts_with(pattern) : path == pattern;
    if (fits && pattern.size() > best.size()) best = pattern;
  }
  return best;
}

std::string canonicalPanelPath(std::string_view path) {
  // A path that does not start with '/' only gets a slash put in front, without cleaning. The
  // result differs from the input, so serve redirects it.
  if (path.empty() || path.front() != '/') return "/" + std::string(path);
  std::string cleaned = cleanPath(path);
  // A trailing slash of the request is appended to the cleaned path unless that path is just "/",
  // so subtree patterns such as "/api/" can still match it.
  if (path.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

void PanelRouteTable::serve(http::Request& request, http::ResponseWriter& response) const {
  std::string canonical = canonicalPanelPath(request.path);
  // The client is sent to the canonical path with its query kept, and the request that follows
  // then passes this check.
  if (canonical != request.path) {
    std::string location = http::escapePathForLocation(canonical);
    if (!request.rawQuery.empty()) location += "?" + request.rawQuery;
    response.headers().set("Location", location);
    response.headers().set("Content-Type", "text/html; charset=utf-8");
    std::string body =
        "<a href=\"" + location + "\">" + std::string(http::reasonPhrase(301)) + "</a>.\n\n";
    // Only GET and HEAD get the link body; other methods get an empty body with Content-Length 0.
    if (request.method != "GET" && request.method != "HEAD") body.clear();
    response.headers().set("Content-Length", std::to_string(body.size()));
    response.writeHead(301);
    response.write(body);
    return;
  }
  std::string_view pattern = match(request.path);
  // match() returns only the pattern, so the handler is found again by comparing patterns.
  for (const auto& [p, handler] : routes_) {
    if (p == pattern) {
      handler(request, response);
      return;
    }
  }
}

PanelRouteTable buildPanelRoutes() {
  PanelRouteTable table;
  table.add("/sso-login", panel::ssoLoginHandler);
  table.add("/login", panel::credentialLoginHandler);
  table.add("/logout", panel::logoutHandler);
  table.add("/s3-remote", panel::s3RemoteUIHandler);
  table.add("/", panel::guiHandler);
  table.add("/api/", panel::guiAPIHandler);
  table.add("/view/",
            [](http::Request& r, http::ResponseWriter& w) { proxy::handleProxyView(r, w, false); });
  table.add("/download/",
            [](http::Request& r, http::ResponseWriter& w) { proxy::handleProxyView(r, w, true); });
  table.add("/upload", proxy::handleProxyUpload);
  table.add("/delete", proxy::handleProxyDeleteAPI);
  table.add("/rename", proxy::handleProxyRenameAPI);
  return table;
}

void installRemoteAccountActions() {
  using http::Request;
  using http::ResponseWriter;
  panel::RemoteAccountActions actions;
  // Each action adapts the panel's (request, writer, user) argument order to the proxy handler's
  // own order; list drops the request.
  actions.list = [](Request&, ResponseWriter& w, const std::string& user) {
    proxy::handleListRemoteAccounts(w, user);
  };
  actions.add = [](Request& r, ResponseWriter& w, const std::string& user) {
    proxy::handleAddRemoteAccount(w, r, user);
  };
  actions.remove = [](Request& r, ResponseWriter& w, const std::string& user) {
    proxy::handleDeleteRemoteAccount(w, r, user);
  };
  actions.listObjects = [](Request& r, ResponseWriter& w, const std::string& user) {
    proxy::handleProxyListObjects(w, r, user);
  };
  actions.deleteObject = [](Request& r, ResponseWriter& w, const std::string& user) {
    proxy::handleProxyDelete(w, r, user);
  };
  panel::setRemoteAccountActions(std::move(actions));
}

}  // namespace varnoke::service

namespace varnoke::service {

void installDownloadThumbnails() {
  panel::setFileThumbnailSender([](http::ResponseWriter& w, int fd, uint64_t size,
                                   std::string_view key, std::string_view wanted) {
    // As on the proxy's local branch: only keys whose name gives an image type are tried.
    auto width = proxy::thumbnailWidthFor(proxy::localContentType(key), wanted);
    return width && proxy::sendFileThumbnailIfPicture(w, fd, size, *width);
  });
}

}  // namespace varnoke::service
