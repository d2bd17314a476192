// The replies the server writes on its own, where no handler answers: a malformed or
// unreadable request, a handler that failed before replying, a head that came too slowly, a
// full server. Each is a short text/plain reply after which the connection closes.
#pragma once

#include <string>
#include <string_view>

namespace varnoke::http {

// The complete reply: status line, Content-Type "text/plain; charset=utf-8", Content-Length,
// "Connection: close", then `body`.
std::string serverReply(int status, std::string_view body);
// The same with the body "<status> <reason>" ("400 Bad Request").
std::string serverReply(int status);

// Sends serverReply(status) whole, waiting for the socket as long as it takes. Result: false
// once the peer is gone.
bool sendServerReply(int fd, int status);

// Sends serverReply(status) only as far as it fits the socket buffer at once: for a client
// that may not be reading.
void sendServerReplyWithoutWaiting(int fd, int status);

}  // namespace varnoke::http
