#include "proxy/remote/remote_endpoint.h"

#include "core/ascii.h"
#include "http/url.h"

namespace varnoke::proxy {
namespace {

// Bytes that never stand unencoded in a URL: controls, blanks, DEL and the delimiters
// that would change how the URL is read.
bool isUnusableUrlByte(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
         c == '`' || c == '{' || c == '|' || c == '}';
}

}  // namespace

Result<RemoteEndpoint> parseRemoteEndpoint(std::string_view endpoint) {
  if (endpoint.empty()) endpoint = kDefaultS3Endpoint;
  for (unsigned char c : endpoint) {
    if (isUnusableUrlByte(c)) return fail("invalid endpoint: it holds a blank or a control byte");
  }
  RemoteEndpoint out;
  std::string_view rest = endpoint;
  // A scheme is whatever stands before "://" (as the AWS SDKs read it), so "host:9000"
  // without one is a host and a port, not a scheme.
  if (size_t sep = rest.find("://");
      sep != std::string_view::npos && sep > 0 &&
      rest.substr(0, sep).find_first_of("/?#") == std::string_view::npos) {
    out.scheme = toLower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
    if (out.scheme != "http" && out.scheme != "https")
      return fail("unsupported protocol scheme \"" + out.scheme + "\"");
  } else {
    out.scheme = "https";
  }
  if (rest.find_first_of("?#") != std::string_view::npos)
    return fail("invalid endpoint: a query or fragment has no place in it");
  const size_t slash = rest.find('/');
  out.authority = std::string(rest.substr(0, slash));
  if (out.authority.empty()) return fail("invalid endpoint: no host");
  if (out.authority.find('@') != std::string::npos)
    return fail("invalid endpoint: credentials belong in the account's keys, not in the URL");
  if (out.authority.front() == ':') return fail("invalid endpoint: no host");
  if (slash != std::string_view::npos) {
    auto decoded = http::percentDecode(rest.substr(slash), false);
    if (!decoded) return fail("invalid endpoint: malformed %-escape in its path");
    out.basePath = std::move(*decoded);
    while (!out.basePath.empty() && out.basePath.back() == '/') out.basePath.pop_back();
  }
  return out;
}

}  // namespace varnoke::proxy
