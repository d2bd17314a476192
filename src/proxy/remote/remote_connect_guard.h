// Keeps the account client's connections where the administrator allows: by default public
// addresses only (proxy/public_address.h), or anywhere when VARNOKE_REMOTE_ALLOW_PRIVATE=1
// says the remote S3 services are on the local network.
#pragma once

#include <curl/curl.h>

namespace varnoke::proxy {

// Prepares `handle` for one request of the account client. Unless `allowPrivate`: every
// socket libcurl opens is first checked against the address it is about to connect to (the
// address its one lookup gave, so a host name whose answer changes between a check and the
// connection cannot slip through), and one that is not public is never opened: the request
// then fails as for an address that cannot be reached, naming nothing. Proxies are not used
// in that case, since the proxy's address would be the only one checked. With
// `allowPrivate` the handle is left as it is.
void guardRemoteConnections(CURL* handle, bool allowPrivate);

}  // namespace varnoke::proxy
