// Entry points of the file proxy: public view and download of files of local buckets and
// remote accounts, and the token-guarded upload, delete and rename routes.
#pragma once

#include "http/request.h"
#include "http/response.h"

namespace varnoke::proxy {

void handleProxyView(http::Request& request, http::ResponseWriter& response, bool download);
void handleProxyUpload(http::Request& request, http::ResponseWriter& response);
void handleProxyDeleteAPI(http::Request& request, http::ResponseWriter& response);
void handleProxyRenameAPI(http::Request& request, http::ResponseWriter& response);

}  // namespace varnoke::proxy
