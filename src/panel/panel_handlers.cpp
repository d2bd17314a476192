#include "panel/panel_handlers.h"

#include "http/reply_forms.h"

namespace varnoke::panel {
namespace {

// The web panel is not part of this build yet; its routes answer plainly instead of
// pretending to work.
void notYetAvailable(http::Request&, http::ResponseWriter& response) {
  http::sendTextError(response, 501, "Not implemented");
}

}  // namespace

void ssoLoginHandler(http::Request& r, http::ResponseWriter& w) { notYetAvailable(r, w); }
void credentialLoginHandler(http::Request& r, http::ResponseWriter& w) { notYetAvailable(r, w); }
void logoutHandler(http::Request& r, http::ResponseWriter& w) { notYetAvailable(r, w); }
void s3RemoteUIHandler(http::Request& r, http::ResponseWriter& w) { notYetAvailable(r, w); }
void guiHandler(http::Request& r, http::ResponseWriter& w) { notYetAvailable(r, w); }
void guiAPIHandler(http::Request& r, http::ResponseWriter& w) { notYetAvailable(r, w); }

}  // namespace varnoke::panel
