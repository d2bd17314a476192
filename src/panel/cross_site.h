// Whether a request to the panel API was sent by a browser on behalf of another site. The API
// authenticates by cookie (or by the front proxy's user header, which a browser's request
// carries just the same) and changes state on plain GET requests, so a page elsewhere could
// make a logged-in browser delete buckets or renew keys; such requests are refused.
#pragma once

#include "http/headers.h"

namespace varnoke::panel {

// True when the headers show a request another site started: Sec-Fetch-Site "cross-site" or
// "same-site", or an Origin whose host (with its port) differs from the host the browser
// addressed: X-Forwarded-Host when the front proxy set it (its first entry), else Host. An
// Origin that names no host ("null", from sandboxed frames and the like) differs from every
// host. Requests without these headers (scripts, command-line clients, older browsers on
// same-origin requests) are not cross-site. Hosts compare without letter case, a default
// port (80 for http, 443 for https) written or not.
bool isCrossSiteRequest(const http::Headers& headers);

}  // namespace varnoke::panel
