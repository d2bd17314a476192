/*
 * Table tests for decideDispatch and effectiveHost. decideDispatch takes a method, path, headers
 * and parsed query, and returns the side (panel or S3), the path to route on, an optional new host
 * and a panelIfSignedIn flag. Each row builds request headers from its strings and compares the
 * decision. Together the rows fix /s3 prefix stripping for panel routes, signed and presigned
 * requests, moving a virtual-host bucket into the path, and X-Forwarded-Host taking precedence
 * over Host.
 */
#include "service/dispatcher.h"

#include <gtest/gtest.h>

namespace varnoke::service {
namespace {

// One row of the main table; an empty authorization or forwardedHost means that header is not
// added, unlike LandingCase below, where nullptr means no header.
struct Case {
  const char* name;
  const char* path;
  const char* query;  // raw "name=value" pairs joined by '&'
  const char* authorization;
  const char* host;
  const char* forwardedHost;
  Side side;
  const char* nextPath;
  const char* nextHost;  // S3 side only; nullptr: Host unchanged
};

// Splits a raw query on '&' and each item on its first '=', with no percent-decoding; an item
// without '=' becomes a name with an empty value, so "a=1&b" gives (a, 1) and (b, "").
http::QueryParams queryOf(std::string_view raw) {
  std::vector<http::QueryParams::Param> params;
  while (!raw.empty()) {
    std::string_view item = raw.substr(0, raw.find('&'));
    // The min covers the last item, which has no '&' after it: for "a=1", find gives npos, item is
    // the whole string, and item.size() + 1 would exceed raw.size().
    raw.remove_prefix(std::min(raw.size(), item.size() + 1));
    size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      params.emplace_back(std::string(item), "");
    else
      params.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  return http::QueryParams(std::move(params));
}

// An AWS4-HMAC-SHA256 and an AWS-style Authorization value; the rows treat requests carrying
// either one as signed.
constexpr const char* kSigned = "AWS4-HMAC-SHA256 Credential=x";
constexpr const char* kSignedV2 = "AWS key:sig";

// Unsigned paths naming panel pages stay on the panel with a leading /s3 removed (/s3/login
// becomes /login), while other /s3 paths and bare one-segment paths go to S3 unchanged. A
// bucket.s3.domain Host prefixes the bucket unless the path already starts with that whole
// segment, so /photosx is still prefixed. An empty bucket label leaves the path alone. A forwarded
// host comes back as the decision's host.
const Case kCases[] = {
    {"root, no creds", "/", "", "", "localhost", "", Side::Panel, "/", nullptr},
    {"/s3, no creds", "/s3", "", "", "localhost", "", Side::Panel, "/", nullptr},
    {"/s3/, no creds", "/s3/", "", "", "localhost", "", Side::Panel, "/", nullptr},
    {"root signed", "/", "", kSigned, "localhost", "", Side::S3, "/", nullptr},
    {"root presigned", "/", "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=a", "", "localhost", "",
     Side::S3, "/", nullptr},
    {"presigned with empty algorithm stays panel", "/", "X-Amz-Algorithm=", "", "localhost", "",
     Side::Panel, "/", nullptr},
    {"/s3/mybucket/key unsigned", "/s3/mybucket/key", "", "", "localhost", "", Side::S3,
     "/s3/mybucket/key", nullptr},
    {"/s3/mybucket/key signed", "/s3/mybucket/key", "", kSigned, "localhost", "", Side::S3,
     "/s3/mybucket/key", nullptr},
    {"bucket, no creds", "/mybucket", "", "", "localhost", "", Side::S3, "/mybucket", nullptr},
    {"/login/ goes to storage page", "/login/", "", "", "localhost", "", Side::Panel, "/login/", nullptr},
    {"/s3/login", "/s3/login", "", "", "localhost", "", Side::Panel, "/login", nullptr},
    {"/s3-remote", "/s3-remote", "", "", "localhost", "", Side::Panel, "/s3-remote", nullptr},
    {"/api/buckets", "/api/buckets", "", "", "localhost", "", Side::Panel, "/api/buckets", nullptr},
    {"/s3/api/buckets", "/s3/api/buckets", "", "", "localhost", "", Side::Panel, "/api/buckets", nullptr},
    {"/api without slash", "/api", "", "", "localhost", "", Side::S3, "/api", nullptr},
    {"/view/x", "/view/x", "", "", "localhost", "", Side::Panel, "/view/x", nullptr},
    {"/s3/view/x", "/s3/view/x", "", "", "localhost", "", Side::S3, "/s3/view/x", nullptr},
    {"/s3/upload", "/s3/upload", "", "", "localhost", "", Side::Panel, "/upload", nullptr},
    {"/favicon.ico", "/favicon.ico", "", "", "localhost", "", Side::Panel, "/favicon.ico", nullptr},
    {"/s3/favicon.ico", "/s3/favicon.ico", "", "", "localhost", "", Side::S3, "/s3/favicon.ico", nullptr},
    {"virtual host object", "/a.jpg", "", kSignedV2, "photos.s3.example.test", "", Side::S3,
     "/photos/a.jpg", nullptr},
    {"virtual host root unsigned", "/", "", "", "photos.s3.example.test", "", Side::S3, "/photos/",
     nullptr},
    {"virtual host already path style", "/photos/a.jpg", "", "", "photos.s3.example.test", "",
     Side::S3, "/photos/a.jpg", nullptr},
    {"virtual host prefix test is plain text", "/photosx/a.jpg", "", "", "photos.s3.example.test", "",
     Side::S3, "/photosx/a.jpg", nullptr},
    {"forwarded virtual host", "/x", "", "", "127.0.0.1:4032", "files.s3.example.test:8443", Side::S3,
     "/files/x", "files.s3.example.test:8443"},
    {"forwarded plain host", "/b/k", "", kSigned, "127.0.0.1:4032", "example.test", Side::S3, "/b/k",
     "example.test"},
    {"dot segments stay for the panel table", "/view/a/../b", "", "", "localhost", "", Side::Panel,
     "/view/a/../b", nullptr},
    {"/logout/ is the logout route", "/logout/", "", "", "localhost", "", Side::Panel, "/logout/", nullptr},
    {"/s3/s3-remote", "/s3/s3-remote", "", "", "localhost", "", Side::Panel, "/s3-remote", nullptr},
    {"empty virtual-host bucket", "/x", "", "", ".s3.example.test", "", Side::S3, "/x", nullptr},
};

// d.host must stay empty unless the row gives nextHost, so an unexpected host rewrite fails here
// as well as a wrong one.
TEST(Dispatcher, DecidesSideAndPath) {
  for (const Case& c : kCases) {
    http::Headers h;
    // *c.authorization tests for an empty string, so rows with "" send no Authorization header at
    // all.
    if (*c.authorization) h.add("Authorization", c.authorization);
    h.add("Host", c.host);
    if (*c.forwardedHost) h.add("X-Forwarded-Host", c.forwardedHost);
    DispatchDecision d = decideDispatch("GET", c.path, h, queryOf(c.query));
    EXPECT_EQ(d.side, c.side) << c.name;
    EXPECT_EQ(d.path, c.nextPath) << c.name;
    if (c.nextHost)
      EXPECT_EQ(d.host.value_or(""), c.nextHost) << c.name;
    else
      EXPECT_FALSE(d.host.has_value()) << c.name;
  }
}

// panelIfSignedIn flags S3-side requests that may be a bucket page for a signed-in browser: only
// an unsigned GET or HEAD of one path segment, optionally with a trailing slash, on a plain host.
// The flag does not change the side; every row still expects Side::S3.
TEST(Dispatcher, OneSegmentBrowserReadsMayBelongToTheStoragePage) {
  struct LandingCase {
    const char* name;
    const char* method;
    const char* path;
    const char* query;
    const char* authorization;  // nullptr: no header
    const char* host;
    bool candidate;
  };
  const LandingCase kLandings[] = {
      {"bucket page after single sign-on", "GET", "/photos", "", nullptr, "localhost", true},
      {"trailing slash", "GET", "/photos/", "", nullptr, "localhost", true},
      {"HEAD", "HEAD", "/photos", "", nullptr, "localhost", true},
      {"with an unrelated query", "GET", "/photos", "tab=files", nullptr, "localhost", true},
      {"POST is never a page", "POST", "/photos", "", nullptr, "localhost", false},
      {"PUT creates a bucket", "PUT", "/photos", "", nullptr, "localhost", false},
      {"signed", "GET", "/photos", "", kSigned, "localhost", false},
      {"signed version 2", "GET", "/photos", "", kSignedV2, "localhost", false},
      {"empty Authorization still an S3 client", "GET", "/photos", "", "", "localhost", false},
      {"presigned v4", "GET", "/photos", "X-Amz-Algorithm=AWS4-HMAC-SHA256", nullptr, "localhost",
       false},
      {"presigned v4, signature only", "GET", "/photos", "X-Amz-Signature=ab", nullptr, "localhost",
       false},
      {"presigned v2", "GET", "/photos", "AWSAccessKeyId=a&Signature=b&Expires=1", nullptr,
       "localhost", false},
      {"object path", "GET", "/photos/a.jpg", "", nullptr, "localhost", false},
      {"prefixed object path", "GET", "/s3/photos", "", nullptr, "localhost", false},
      {"double slash", "GET", "//photos", "", nullptr, "localhost", false},
      {"virtual host", "GET", "/photos", "", nullptr, "photos.s3.example.test", false},
  };
  for (const LandingCase& c : kLandings) {
    http::Headers h;
    // Here nullptr means no header, so the "empty Authorization" row really sends an empty header,
    // and that alone makes it an S3 client.
    if (c.authorization) h.add("Authorization", c.authorization);
    h.add("Host", c.host);
    DispatchDecision d = decideDispatch(c.method, c.path, h, queryOf(c.query));
    EXPECT_EQ(d.side, Side::S3) << c.name;
    EXPECT_EQ(d.panelIfSignedIn, c.candidate) << c.name;
  }
  // Panel paths are the panel's anyway.
  http::Headers h;
  h.add("Host", "localhost");
  // /login belongs to the panel anyway, so it is never flagged, and the root with an empty query
  // is a panel request outright.
  EXPECT_FALSE(decideDispatch("GET", "/login", h, {}).panelIfSignedIn);
  EXPECT_EQ(decideDispatch("GET", "/", h, {}).side, Side::Panel);
}

// An empty X-Forwarded-Host is ignored and Host is used; once the forwarded header has a value, it
// wins.
TEST(Dispatcher, EffectiveHostPrefersNonEmptyForwardedHost) {
  http::Headers h;
  h.add("Host", "a:1");
  EXPECT_EQ(effectiveHost(h), "a:1");
  h.add("X-Forwarded-Host", "");
  EXPECT_EQ(effectiveHost(h), "a:1");
  h.set("X-Forwarded-Host", "b:2");
  EXPECT_EQ(effectiveHost(h), "b:2");
}

}  // namespace
}  // namespace varnoke::service
