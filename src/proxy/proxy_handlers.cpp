#include "proxy/proxy_handlers.h"

#include "http/reply_forms.h"

namespace varnoke::proxy {

// The file proxy is not part of this build yet; its routes answer plainly instead of
// pretending to work.
void handleProxyView(http::Request&, http::ResponseWriter& w, bool) {
  http::sendTextError(w, 501, "Not implemented");
}
void handleProxyUpload(http::Request&, http::ResponseWriter& w) { http::sendTextError(w, 501, "Not implemented"); }
void handleProxyDeleteAPI(http::Request&, http::ResponseWriter& w) { http::sendTextError(w, 501, "Not implemented"); }
void handleProxyRenameAPI(http::Request&, http::ResponseWriter& w) { http::sendTextError(w, 501, "Not implemented"); }

}  // namespace varnoke::proxy
