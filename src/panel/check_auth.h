// Who a panel caller is: the one test of identity that the pages and the panel JSON API use.
#pragma once

#include <optional>
#include <string>

#include "http/request.h"

namespace varnoke::panel {

struct Identity {
  std::string user;
  std::string bucket;  // not empty: a login tied to this bucket (a credential login)
  bool authenticated = false;

  bool isBucketBound() const { return !bucket.empty(); }
};

// The caller of `request`: the user named by a non-empty X-Varnoke-User header when the
// front proxy vouches for it (see trustedHeaderUser), with no bucket; else the session
// cookie's user and bucket when "authenticated" is true and "user" is not empty; else not
// authenticated (user and bucket empty). Reads the request only.
Identity checkAuth(const http::Request& request);

// The X-Varnoke-User header's value when it is not empty and the peer may set it: a
// loopback peer whose socket belongs to a trusted account (panel/trusted_proxy.h), or with
// the "any" policy any peer whose address begins with 127.0.0.1 or [::1]. A header that is
// not honoured is logged once per connection with the peer's uid.
std::optional<std::string> trustedHeaderUser(const http::Request& request);

}  // namespace varnoke::panel
