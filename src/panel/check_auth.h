// Who a panel caller is: the one test of identity that the pages and the panel JSON API use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
// cookie's user and bucket when "authenticated" is true, "user" is not empty and, for a
// login tied to a bucket, isBucketLoginCurrent holds; else not authenticated (user and
// bucket empty). Reads the request and the buckets table only.
Identity checkAuth(const http::Request& request);

// Whether a login tied to `bucket` and made with the key pair whose access key is
// `accessKey` still stands: the bucket exists, belongs to `user` and still has that access
// key. False for an empty access key (a cookie written before logins carried it) and when
// the table cannot be read.
bool isBucketLoginCurrent(std::string_view user, std::string_view bucket,
                          std::string_view accessKey);

// The X-Varnoke-User header's value when it is not empty and the peer may set it: a
// loopback peer whose socket belongs to a trusted account (panel/trusted_proxy.h), or with
// the "any" policy any peer whose address begins with 127.0.0.1 or [::1]. A header that is
// not honoured is logged once per connection with the peer's uid.
std::optional<std::string> trustedHeaderUser(const http::Request& request);

}  // namespace varnoke::panel
