/*
 * Checks the reason phrase and the full status line produced for each listed HTTP status,
 * including codes that have no known phrase.
 */
#include "http/status_reason.h"

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

TEST(StatusReason, PhrasesAndStatusLines) {
  struct Case {
    int status;
    const char* reason;
    const char* line;
  };
  // A code with no known phrase gets an empty reason. Its status line pads the code to three
  // digits but then spells out the number unpadded, so 7 gives "007 status code 7".
  const Case kCases[] = {
      {200, "OK", "HTTP/1.1 200 OK\r\n"},
      {206, "Partial Content", "HTTP/1.1 206 Partial Content\r\n"},
      {301, "Moved Permanently", "HTTP/1.1 301 Moved Permanently\r\n"},
      {304, "Not Modified", "HTTP/1.1 304 Not Modified\r\n"},
      {404, "Not Found", "HTTP/1.1 404 Not Found\r\n"},
      {408, "Request Timeout", "HTTP/1.1 408 Request Timeout\r\n"},
      {431, "Request Header Fields Too Large", "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {503, "Service Unavailable", "HTTP/1.1 503 Service Unavailable\r\n"},
      {299, "", "HTTP/1.1 299 status code 299\r\n"},
      {7, "", "HTTP/1.1 007 status code 7\r\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(reasonPhrase(c.status), c.reason) << c.status;
    EXPECT_EQ(statusLine(c.status), c.line) << c.status;
  }
}

}  // namespace
}  // namespace varnoke::http
