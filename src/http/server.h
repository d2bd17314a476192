// The HTTP/1.1 server: one listener, one thread per connection, keep-alive with no limit on
// the time between requests. Malformed requests get 400 and the connection closes; a header
// block beyond kMaxHeaderBytes gets 431; a Transfer-Encoding other than "chunked" gets 400
// (501 for "chunked" after codings it does not decode). A request head must arrive whole
// within the head deadline of its first byte (kHeadDeadline unless the options say
// otherwise), and a request body that moves no byte for the body idle limit while it is read
// is given up: both get 408 and the connection closes. At the
// connection cap the connection idle the longest between requests is closed for a new one;
// when none is idle, the new one gets 503 and closes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "http/connection_registry.h"
#include "http/request.h"
#include "http/response.h"

namespace varnoke::http {

using Handler = std::function<void(Request&, ResponseWriter&)>;

inline constexpr size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr size_t kMaxConnections = 4096;
inline constexpr std::chrono::milliseconds kHeadDeadline{30'000};
inline constexpr std::chrono::milliseconds kBodyIdleTimeout{60'000};
// The read buffer of a connection never grows beyond this: a header block, or a chunk-size
// line or trailer section of a chunked body, that does not fit is refused.
inline constexpr size_t kReadBufferLimit = kMaxHeaderBytes + 8 * 1024;
// A chunk extension (";name=value" after a chunk size) beyond this is refused.
inline constexpr size_t kMaxChunkExtensionBytes = 4 * 1024;

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 4032;
  size_t maxConnections = kMaxConnections;
  std::chrono::milliseconds bodyIdleTimeout = kBodyIdleTimeout;
  std::chrono::milliseconds headDeadline = kHeadDeadline;
};

// Opens the listener and serves until it fails; returns that failure. The handler runs on
// the connection's thread; an exception escaping it is logged and answered with 500.
Status serve(const ServerOptions& options, Handler handler);

// Serves HTTP/1.1 on one accepted, blocking socket until the peer closes or the connection
// must close; takes ownership of `fd` and closes it. `peer` is the remote "ip:port" that
// requests report. Never throws; handler exceptions are logged and answered with 500.
// `slot` (may be null) is the connection's entry in its server's registry, released before
// `fd` is closed. A body read that waits longer than `bodyIdle` for a byte ends the request
// with 408 and the connection.
void serveConnection(int fd, std::string peer, const Handler& handler, SlotHandle slot = {},
                     std::chrono::milliseconds bodyIdle = kBodyIdleTimeout);

// The listener behind serve(), usable in-process (tests open it on port 0 and stop it).
// Opening the listener raises the process's open-file limit to its hard limit and ignores
// SIGPIPE (a peer that goes away during sendfile must not end the process).
class HttpServer {
 public:
  explicit HttpServer(size_t maxConnections = kMaxConnections,
                      std::chrono::milliseconds headDeadline = kHeadDeadline,
                      std::chrono::milliseconds bodyIdleTimeout = kBodyIdleTimeout);
  ~HttpServer();  // closes the listener; running connections finish on their own
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (port 0: an ephemeral port) and listens. Result: the bound port, or the
  // failure as "listen tcp <host>:<port>: bind: <reason>".
  Result<unsigned short> open(const std::string& host, unsigned short port);

  // Accepts connections and serves each on its own thread until stop() or an accept failure
  // that is not transient. Result: success after stop(), else the failure.
  Status run(Handler handler);

  // Makes run() return; safe from any thread. Connections already accepted stay served.
  void stop();

  // Connections being served right now.
  size_t liveConnections() const;

 private:
  struct Shared;
  int listenFd_ = -1;
  std::string address_;  // "host:port" for messages
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Shared> shared_;
};

}  // namespace varnoke::http
