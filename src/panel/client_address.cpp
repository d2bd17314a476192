/*
 * Names a request's client for notifications and log lines, and escapes request text before it
 * reaches a log line. Both naming functions prefer a non-empty X-Forwarded-For header over the
 * socket peer.
 */
#include "panel/client_address.h"

#include <fmt/format.h>

namespace varnoke::panel {

std::string clientAddress(const http::Request& request) {
  const std::string* forwarded = request.headers.find("X-Forwarded-For");
  if (forwarded && !forwarded->empty()) return *forwarded;
  return request.peer;
}

std::string clientSource(const http::Request& request) {
  const std::string* forwarded = request.headers.find("X-Forwarded-For");
  if (forwarded && !forwarded->empty()) return *forwarded;
  // "1.2.3.4:port" or "[::1]:port".
  const std::string& peer = request.peer;
  const size_t colon = peer.rfind(':');
  if (colon == std::string::npos || colon == 0) return peer;
  if (peer.front() == '[' && peer[colon - 1] == ']') return peer.substr(1, colon - 2);
  return peer.substr(0, colon);
}

std::string printableForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += ch;
  }
  return out;
}

}  // namespace varnoke::panel
