/*
 * Maps status codes to reason phrases by a linear scan of one fixed table, and builds HTTP/1.1
 * status lines from those phrases; a code the table lacks gets a generic text that repeats the
 * number.
 */
#include "http/status_reason.h"

#include <fmt/format.h>

namespace varnoke::http {
namespace {

struct Reason {
  int status;
  std::string_view text;
};

// Searched front to back, so if a code ever appeared twice the first row would win; a row added
// here changes both the phrase and the status line of that code.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

}  // namespace

std::string_view reasonPhrase(int status) {
  for (const Reason& r : kReasons)
    if (r.status == status) return r.text;
  // Any code without a row, zero and negatives included, gives an empty view; statusLine relies on
  // that emptiness to choose its fallback.
  return {};
}

std::string statusLine(int status) {
  std::string_view reason = reasonPhrase(status);
  // {:03} pads to three digits: status 7 reads "HTTP/1.1 007 status code 7", while 599 reads
  // "HTTP/1.1 599 status code 599".
  if (reason.empty()) return fmt::format("HTTP/1.1 {:03} status code {}\r\n", status, status);
  return fmt::format("HTTP/1.1 {:03} {}\r\n", status, reason);
}

}  // namespace varnoke::http
