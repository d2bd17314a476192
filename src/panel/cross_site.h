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

// True when the request is not cross-site and shows that the panel's own pages sent it:
// Sec-Fetch-Site "same-origin", an Origin naming the host the browser addressed (as above),
// or a non-empty X-Requested-With, which the pages send on every request and which a form
// or link of another site cannot make a browser send (a script of another site could only
// after a CORS preflight, which this service never grants). Requests that changes state
// need it: an older browser following a link or submitting a form sends neither Origin nor
// Sec-Fetch-Site, so the absence of a cross-site sign proves nothing.
bool hasSameOriginSignal(const http::Headers& headers);

}  // namespace varnoke::panel
