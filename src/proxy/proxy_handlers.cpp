#include "proxy/proxy_handlers.h"

#include "http/reply_forms.h"

namespace varnoke::proxy {

// The change routes of the file proxy are not part of this build yet; they answer plainly
// instead of pretending to work. (handleProxyView lives in proxy_view.cpp.)
void handleProxyUpload(http::Request&, http::ResponseWriter& w) { http::sendTextError(w, 501, "Not implemented"); }
void handleProxyDeleteAPI(http::Request&, http::ResponseWriter& w) { http::sendTextError(w, 501, "Not implemented"); }
void handleProxyRenameAPI(http::Request&, http::ResponseWriter& w) { http::sendTextError(w, 501, "Not implemented"); }

}  // namespace varnoke::proxy
