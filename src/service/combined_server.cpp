/*
 * Hands the shared store to the panel and the proxy, builds the S3 backend, the S3 layer and the
 * panel route table once, and serves every request through a dispatch lambda. The lambda asks
 * decideDispatch which side gets the request and rewrites the path, Host and variables to match.
 * Serving blocks until the listener stops, after which the process ends.
 */
#include "service/combined_server.h"

#include "core/log.h"
#include "core/settings.h"
#include "http/server.h"
#include "panel/check_auth.h"
#include "panel/panel_store.h"
#include "proxy/proxy_store.h"
#include "s3/backend/s3_backend.h"
#include "s3/protocol/s3_layer.h"
#include "s3/request_vars.h"
#include "service/dispatcher.h"
#include "service/panel_routes.h"

namespace varnoke::service {

void startCombinedServer(Store& store) {
  panel::setPanelStore(store);
  proxy::setProxyStore(store);
  installRemoteAccountActions();
  installDownloadThumbnails();
  // These function-local statics are built on the first call and kept for the rest of the process,
  // so the capture-free dispatch lambda can reach them from any request.
  static s3::S3Backend backend(store);
  static s3::S3Layer s3Layer(backend);
  static const PanelRouteTable panelRoutes = buildPanelRoutes();

  auto dispatch = [](http::Request& request, http::ResponseWriter& response) {
    DispatchDecision d =
        decideDispatch(request.method, request.path, request.headers, request.query);
    // The panel's sign-in check runs only for requests the dispatcher flagged, so ordinary S3
    // traffic never consults panel sessions.
    if (d.side == Side::S3 && d.panelIfSignedIn && panel::checkAuth(request).authenticated) {
      d.side = Side::Panel;  // a signed-in browser opening a bucket's page, not an S3 client
      d.path = request.path;
    }
    if (d.side == Side::Panel) {
      logf("[COMBINED] GUI Request: {} {} (Host: {}) -> matched gui path", request.method,
           request.path, effectiveHost(request.headers));
      request.path = std::move(d.path);
      panelRoutes.serve(request, response);
      return;
    }
    if (d.host) request.headers.set("Host", *d.host);
    if (d.virtualHost) {
      // The client's path is recorded before the next line replaces it with the bucket-prefixed
      // one.
      request.vars[s3::var::kVirtualHostPath] = request.path;
      request.path = std::move(d.path);
    }
    s3Layer.handle(request, response);
  };

  const Settings& s = settings();
  logf("[SERVER] Listening on {} (API & GUI)", s.listenAddress);
  http::ServerOptions options;
  options.host = s.listenHost;
  options.port = s.listenPort;
  options.bodyIdleTimeout = s.bodyIdleTimeout;
  options.headDeadline = s.headDeadline;
  Status served = http::serve(options, dispatch);
  logFatal("[SERVER] Fatal: " +
           (served ? std::string("listener stopped") : served.error().message));
}

}  // namespace varnoke::service
