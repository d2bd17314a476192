// Where the requests of a remote account go: the account's endpoint text read as a scheme, a
// host (with its port) and a base path. The text is stored as the user typed it, so reading
// it happens here, once per request, and what cannot be used fails that request.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace varnoke::proxy {

// AWS's own endpoint for us-east-1, used when an account has no endpoint.
inline constexpr std::string_view kDefaultS3Endpoint = "https://s3.amazonaws.com";

struct RemoteEndpoint {
  std::string scheme;     // "http" or "https"
  std::string authority;  // "host", "host:port" or "[::1]:port": the URL's host and the Host header
  std::string basePath;   // decoded; "" or "/prefix" without a trailing "/"

  // scheme "://" authority: the URL without a path.
  std::string origin() const { return scheme + "://" + authority; }
};

// Reads an endpoint: "" means kDefaultS3Endpoint; text without "scheme://" is taken as
// HTTPS. Fails, naming the cause, for a scheme other than http or https (either case), an
// empty host, credentials in the URL ("user@host"), a query or fragment, bytes that cannot
// stand in a URL (controls, blanks) and malformed %XX escapes in the path.
Result<RemoteEndpoint> parseRemoteEndpoint(std::string_view endpoint);

}  // namespace varnoke::proxy
