// Replies whose body holds bytes a customer chose (a stored file, a remote service's object)
// go out from the panel's own origin. Opened in a browser, such a document must not run as
// the panel: its script would act with the viewer's session (read key pairs and remote
// secrets, renew keys, delete buckets).
#pragma once

#include "http/headers.h"

namespace varnoke::http {

// Sets Content-Security-Policy "sandbox" (the document gets an origin of its own and runs no
// script; pictures embedded with <img> are unaffected) and X-Content-Type-Options "nosniff"
// (the declared type is the only one a browser uses).
void markUntrustedContent(Headers& headers);

}  // namespace varnoke::http
