// The reason phrases of HTTP status codes: the one table behind every status line the server
// writes and every text that names a status (the server's own refusals, redirect bodies).
#pragma once

#include <string>
#include <string_view>

namespace varnoke::http {

// The reason phrase of `status` ("Not Found" for 404), or the empty text for a code the
// table does not know.
std::string_view reasonPhrase(int status);

// The status line of an HTTP/1.1 reply, CRLF included: "HTTP/1.1 404 Not Found\r\n"; a code
// without a phrase reads "HTTP/1.1 599 status code 599\r\n".
std::string statusLine(int status);

}  // namespace varnoke::http
