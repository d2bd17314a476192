/*
 * Classifies each request as panel or S3 from its path, credentials and host, with no side
 * effects. A "/s3" prefix is stripped before the path is judged. Panel paths, or a bare root
 * without credentials on a plain host, go to the panel; everything else goes to S3.
 */
#include "service/dispatcher.h"

namespace varnoke::service {
namespace {

// The exact names are checked on q with one trailing slash dropped ("/s3/login/" matches
// "/login"), and "/api/" on q as well. The "/view/", "/download/" and favicon checks look only at
// the path as received.
bool isPanelPath(std::string_view p, std::string_view q) {
  std::string_view c = q;
  if (!c.empty() && c.back() == '/') c.remove_suffix(1);
  static constexpr std::string_view kExact[] = {"/login", "/logout", "/sso-login", "/s3-remote",
                                                "/upload", "/delete", "/rename"};
  for (std::string_view e : kExact)
    if (c == e) return true;
  return q.starts_with("/api/") || p.starts_with("/view/") || p.starts_with("/download/") ||
         p == "/favicon.ico";
}

// Whether the request carries anything an S3 client signs with: an Authorization header
// (even an empty one) or a query-string signature of either version.
bool carriesAnyS3Credentials(const http::Headers& headers, const http::QueryParams& query) {
  static constexpr std::string_view kSignatureParams[] = {
      "X-Amz-Algorithm", "X-Amz-Credential", "X-Amz-Signature", "AWSAccessKeyId", "Signature"};
  if (headers.has("Authorization")) return true;
  for (std::string_view name : kSignatureParams)
    if (query.has(name)) return true;
  return false;
}

// "/name" or "/name/": one non-empty segment.
bool isOneSegment(std::string_view path) {
  // Examples: "/photos" and "/photos/" pass; "/", "//" and "/a/b" fail.
  if (path.size() < 2 || path.front() != '/') return false;
  std::string_view rest = path.substr(1);
  if (rest.back() == '/') rest.remove_suffix(1);
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

}  // namespace

std::string effectiveHost(const http::Headers& headers) {
  const std::string* forwarded = headers.find("X-Forwarded-Host");
  if (forwarded && !forwarded->empty()) return *forwarded;
  return headers.get("Host");
}

DispatchDecision decideDispatch(std::string_view method, std::string_view path,
                                const http::Headers& headers, const http::QueryParams& query) {
  const std::string h = effectiveHost(headers);
  // This is the host without any port. With no ':' present, find gives npos and substr keeps the
  // whole name.
  const std::string_view n = std::string_view(h).substr(0, h.find(':'));

  std::string_view q = path;
  if (path.starts_with("/s3/")) {
    q = path.substr(3);
  } else if (path == "/s3") {
    q = "/";
  }
  if (q.empty()) q = "/";

  const std::string* auth = headers.find("Authorization");
  const std::string* algorithm = query.find("X-Amz-Algorithm");
  // This test is weaker than carriesAnyS3Credentials: an empty Authorization header, or a query
  // signature without a non-empty X-Amz-Algorithm, does not count here.
  const bool hasCredentials = (auth && !auth->empty()) || (algorithm && !algorithm->empty());
  const size_t vhostAt = n.find(".s3.");
  const bool isVirtualHost = vhostAt != std::string_view::npos;

  DispatchDecision d;
  if (isPanelPath(path, q) || (q == "/" && !hasCredentials && !isVirtualHost)) {
    d.side = Side::Panel;
    // "/s3/login" reaches the panel as "/login" and "/s3" as "/". A path without that prefix, or
    // one like "/s3x" whose q equals the path, is passed on as received.
    d.path = path.starts_with("/s3") && q != path ? std::string(q) : std::string(path);
    return d;
  }

  d.side = Side::S3;
  d.path = std::string(path);
  const std::string* forwarded = headers.find("X-Forwarded-Host");
  if (forwarded && !forwarded->empty()) d.host = *forwarded;
  if (isVirtualHost) {
    std::string_view bucket = n.substr(0, vhostAt);
    std::string prefix = "/" + std::string(bucket);
    // Example: host photos.s3.example.com and path /a.jpg give /photos/a.jpg. A path that already
    // begins with /photos is kept as it is, and virtualHost then stays false.
    if (!bucket.empty() && !path.starts_with(prefix)) {
      d.path = prefix + std::string(path);
      d.virtualHost = true;
    }
  }
  d.panelIfSignedIn = (method == "GET" || method == "HEAD") && !isVirtualHost &&
                      isOneSegment(path) && !carriesAnyS3Credentials(headers, query);
  return d;
}

}  // namespace varnoke::service
