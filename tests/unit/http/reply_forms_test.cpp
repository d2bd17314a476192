/*
 * Checks the reply helpers against a recording writer that keeps the status, the headers as they
 * were sent and the body. The tests cover the JSON envelope text sendJSON produces, the plain-text
 * error form, how redirectLocation cleans a redirect target, and the body and type sendRedirect
 * chooses for each method.
 */
#include "http/reply_forms.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/recording_response_writer.h"

namespace varnoke::http {
namespace {

using CapturingWriter = testing::RecordingResponseWriter;

TEST(SendJSON, EnvelopeGoldenTexts) {
  struct Case {
    const char* name;
    const char* status;
    const char* message;
    nlohmann::json data;
    const char* body;
  };
  const Case kCases[] = {
      {"error without payload", "error", "Bucket not found", nullptr,
       "{\"data\":null,\"message\":\"Bucket not found\",\"status\":\"error\"}\n"},
      {"escaped message", "error", "<b>x</b> & \u2028\xff", nullptr,
       "{\"data\":null,\"message\":\"\\u003cb\\u003ex\\u003c/b\\u003e \\u0026 \\u2028\\ufffd\","
       "\"status\":\"error\"}\n"},
      {"payload",
       "success",
       "ok",
       {{"size", 3}, {"name", "a<b"}},
       "{\"data\":{\"name\":\"a\\u003cb\",\"size\":3},\"message\":\"ok\",\"status\":\"success\"}"
       "\n"},
  };
  for (const Case& c : kCases) {
    CapturingWriter w;
    sendJSON(w, c.status, c.message, c.data);
    // The envelope's status string leaves the HTTP status alone: an "error" envelope is sent with
    // 200 as well.
    EXPECT_EQ(w.status(), 200) << c.name;
    EXPECT_EQ(w.sentHeaders.get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
  }
}

TEST(SendTextError, PlainTextWithNewline) {
  CapturingWriter w;
  // Headers set before the error must be replaced: the stale Content-Length of 999 becomes 19,
  // which is the 18 characters of the message plus its newline, and the binary type becomes
  // text/plain.
  w.headers().set("Content-Length", "999");
  w.headers().set("Content-Type", "application/octet-stream");
  sendTextError(w, 405, "Method not allowed");
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.body, "Method not allowed\n");
  EXPECT_EQ(w.sentHeaders.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.sentHeaders.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.sentHeaders.values("Content-Length"), std::vector<std::string_view>{"19"});
}

TEST(SendRedirect, LocationIsCleaned) {
  struct Case {
    const char* requestPath;
    const char* target;
    const char* location;
  };
  // Only the path part is cleaned: doubled slashes and dot segments collapse, a trailing slash is
  // kept, and .. never climbs above the root. A query, an absolute URL and a //host target are
  // left as given. A relative target resolves against the request path's directory, so next from
  // /api/login gives /api/next. Non-ASCII bytes and CR LF are percent-encoded, which keeps a
  // target from starting a new header line.
  const Case kCases[] = {
      {"/x", "/login", "/login"},
      {"/x", "/a//b/./c/../d/", "/a/b/d/"},
      {"/x", "/a/../../b", "/b"},
      {"/x", "/", "/"},
      {"/x", "/s3-remote/?bucket=a/../b", "/s3-remote/?bucket=a/../b"},
      {"/api/login", "next", "/api/next"},
      {"/api/login", "../up/", "/up/"},
      {"/x", "/caf\xc3\xa9", "/caf%C3%A9"},
      {"/x", "/a\r\nSet-Cookie: x=1", "/a%0D%0ASet-Cookie: x=1"},
      {"/x", "https://example.com//a/../b", "https://example.com//a/../b"},
      {"/x", "//other.example/x", "//other.example/x"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(redirectLocation(c.requestPath, c.target), c.location) << c.target;
  }
}

TEST(SendRedirect, BodyAndContentTypeByMethod) {
  struct Case {
    const char* method;
    bool presetContentType;
    const char* contentType;
    const char* body;
  };
  // GET gets a short HTML link with the target escaped for HTML. HEAD keeps the HTML type but
  // sends no body, and POST gets neither. A Content-Type the caller already set is kept, and the
  // body is then left empty.
  const Case kCases[] = {
      {"GET", false, "text/html; charset=utf-8", "<a href=\"/a&#34;&lt;b&gt;&amp;\">Found</a>.\n"},
      {"HEAD", false, "text/html; charset=utf-8", ""},
      {"POST", false, "", ""},
      {"GET", true, "application/json", ""},
  };
  for (const Case& c : kCases) {
    Request req;
    req.method = c.method;
    req.path = "/x";
    CapturingWriter w;
    if (c.presetContentType) w.headers().set("Content-Type", "application/json");
    sendRedirect(req, w, "/a\"<b>&");
    EXPECT_EQ(w.status(), 302) << c.method;
    // Location carries the target exactly as given; only the HTML body escapes it.
    EXPECT_EQ(w.sentHeaders.get("Location"), "/a\"<b>&") << c.method;
    EXPECT_EQ(w.sentHeaders.get("Content-Type"), c.contentType) << c.method;
    EXPECT_EQ(w.body, c.body) << c.method;
  }
}

}  // namespace
}  // namespace varnoke::http
