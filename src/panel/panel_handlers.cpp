#include "panel/panel_handlers.h"

#include "http/reply_forms.h"

namespace varnoke::panel {

// The panel JSON API is not part of this build yet; its routes answer plainly instead of
// pretending to work.
void guiAPIHandler(http::Request&, http::ResponseWriter& response) {
  http::sendTextError(response, 501, "Not implemented");
}

}  // namespace varnoke::panel
