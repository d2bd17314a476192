// The HTTP/1.1 server: one listener, one thread per connection, keep-alive, no idle
// time-outs. Malformed requests get 400 and the connection closes; a header block beyond
// kMaxHeaderBytes gets 431; connections beyond the cap get 503 and close.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/error.h"
#include "http/request.h"
#include "http/response.h"

namespace varnoke::http {

using Handler = std::function<void(Request&, ResponseWriter&)>;

inline constexpr size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr size_t kMaxConnections = 4096;

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 4032;
  size_t maxConnections = kMaxConnections;
};

// Opens the listener and serves until it fails; returns that failure. The handler runs on
// the connection's thread; an exception escaping it is logged and answered with 500.
Status serve(const ServerOptions& options, Handler handler);

}  // namespace varnoke::http
