// Entry points of the web panel: login, logout and single sign-on, the storage and remote
// accounts pages, and the panel JSON API under /api/.
#pragma once

#include "http/request.h"
#include "http/response.h"

namespace varnoke::panel {

void ssoLoginHandler(http::Request& request, http::ResponseWriter& response);
void credentialLoginHandler(http::Request& request, http::ResponseWriter& response);
void logoutHandler(http::Request& request, http::ResponseWriter& response);
void s3RemoteUIHandler(http::Request& request, http::ResponseWriter& response);
void guiHandler(http::Request& request, http::ResponseWriter& response);
void guiAPIHandler(http::Request& request, http::ResponseWriter& response);

}  // namespace varnoke::panel
