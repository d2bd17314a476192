/*
 * Builds the server's own text/plain replies, always marked Connection: close, and sends them
 * either whole with sendText or as one send that never waits; the one-argument form uses "<status>
 * <reason>" as its body.
 */
#include "http/server_reply.h"

#include <fmt/format.h>

#include "http/socket_io.h"
#include "http/status_reason.h"

namespace varnoke::http {

// Content-Length is the body's byte count, so the peer knows where the reply ends without
// chunking.
std::string serverReply(int status, std::string_view body) {
  return fmt::format(
      "{}Content-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      statusLine(status), body.size(), body);
}

std::string serverReply(int status) {
  return serverReply(status, fmt::format("{} {}", status, reasonPhrase(status)));
}

bool sendServerReply(int fd, int status) { return sendText(fd, serverReply(status)); }

void sendServerReplyWithoutWaiting(int fd, int status) {
  sendWithoutWaiting(fd, serverReply(status));
}

}  // namespace varnoke::http
