// The listener: binds the address, accepts connections and gives each its own thread. The
// per-connection protocol lives in beast_server.cpp.
#include "http/server.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/log.h"
#include "http/server_reply.h"
#include "http/socket_io.h"
#include "http/status_reason.h"

namespace varnoke::http {
namespace {

// Passed to listen() as the queue length of connections not yet accepted; the kernel may cap it
// lower.
constexpr int kListenBacklog = 1024;

// Error texts read like "listen tcp 127.0.0.1:4032: bind: address already in use".
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // Lowercases only the first letter of strerror's text, so "Address already in use" reads
  // "address already in use" inside the longer message.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Renders the accepted peer as "ip:port", with IPv6 addresses in brackets, e.g. "[::1]:5000"; any
// other family gives "unknown:0".
std::string formatPeer(const sockaddr_storage& addr) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip);
    return fmt::format("{}:{}", ip, ntohs(in.sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, ip, sizeof ip);
    return fmt::format("[{}]:{}", ip, ntohs(in6.sin6_port));
  }
  return "unknown:0";
}

// Each idle connection holds a descriptor; the default soft limit (often 1024) would cap
// the server far below its connection limit.
void raiseOpenFileLimit() {
  rlimit lim{};
  // Only the soft limit is raised, to the hard limit; failures of either call are ignored and the
  // server keeps the limit it had.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// Refuses a connection without a thread: a 503 that fits any socket buffer, then close.
void refuseBusy(int fd) {
  // The one non-blocking send and the drain keep the accepting thread from ever waiting on this
  // peer.
  const std::string body = fmt::format("503 {}: too many connections\n", reasonPhrase(503));
  sendWithoutWaiting(fd, serverReply(503, body));
  shutdownWithoutWaiting(fd);
  ::close(fd);
}

// Failures tied to one connection or a passing network condition; run() retries accept at once for
// these.
bool isTransientAcceptError(int err) {
  return err == EINTR || err == ECONNABORTED || err == EPROTO || err == EPERM || err == ENETDOWN ||
         err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH ||
         err == EOPNOTSUPP || err == ENETUNREACH;
}

// Descriptor or memory exhaustion, for which run() sleeps with a growing backoff instead of
// failing.
bool isResourceAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

// Outlives the server while any connection thread holds it.
struct HttpServer::Shared {
  // The registry caps connections and carries the head deadline; run() fills in the handler before
  // any connection thread starts.
  Shared(size_t maxConnections, std::chrono::milliseconds headDeadline,
         std::chrono::milliseconds idle)
      : registry(maxConnections, headDeadline), bodyIdleTimeout(idle) {}
  Handler handler;
  ConnectionRegistry registry;
  const std::chrono::milliseconds bodyIdleTimeout;
};

HttpServer::HttpServer(size_t maxConnections, std::chrono::milliseconds headDeadline,
                       std::chrono::milliseconds bodyIdleTimeout)
    : shared_(std::make_shared<Shared>(maxConnections, headDeadline, bodyIdleTimeout)) {}

HttpServer::~HttpServer() {
  if (listenFd_ >= 0) ::close(listenFd_);
}

Result<unsigned short> HttpServer::open(const std::string& host, unsigned short port) {
  // A host containing a colon is bracketed, so "::1" with port 80 reads "[::1]:80" in messages.
  address_ =
      fmt::format("{}:{}", host.find(':') != std::string::npos ? "[" + host + "]" : host, port);
  raiseOpenFileLimit();
  ::signal(SIGPIPE, SIG_IGN);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE with an empty host resolves to the wildcard address; AI_NUMERICSERV skips a service
  // lookup for the decimal port.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0)
    return fail(fmt::format("listen tcp {}: lookup {}: {}", address_, host, gai_strerror(rc)));
  // Only the first address returned is tried; the unique_ptr frees the whole list on every return
  // path.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    int err = errno;
    return fail(fmt::format("listen tcp {}: socket: {}", address_, errnoText(err)), err);
  }
  // SO_REUSEADDR lets a restarted server bind the port while old connections are still in
  // TIME_WAIT; its failure is ignored.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const char* step = nullptr;
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0)
    step = "bind";
  else if (::listen(fd, kListenBacklog) != 0)
    step = "listen";
  if (step) {
    int err = errno;
    ::close(fd);
    return fail(fmt::format("listen tcp {}: {}: {}", address_, step, errnoText(err)), err);
  }

  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  unsigned short boundPort = port;
  // With port 0 the kernel picks the port, read back here; if getsockname fails the requested port
  // is returned.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
    boundPort = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
                    : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = fd;
  return boundPort;
}

Status HttpServer::run(Handler handler) {
  if (listenFd_ < 0) return fail("http server: run() before open()");
  shared_->handler = std::move(handler);
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      // Once stop() has set the flag, any accept failure ends run() with success.
      if (stopping_.load()) return {};
      if (isTransientAcceptError(err)) continue;
      // The wait doubles from 5 ms up to 1000 ms: 5, 10, 20, up to 640, then 1000; the next
      // accepted connection resets it to 0.
      if (isResourceAcceptError(err)) {
        // Out of descriptors or memory: wait for connections to end instead of failing.
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                           std::chrono::milliseconds(1000));
        logf("[SERVER] accept error: {}; retrying in {}ms", errnoText(err), backoff.count());
        std::this_thread::sleep_for(backoff);
        continue;
      }
      return fail(fmt::format("accept tcp {}: {}", address_, errnoText(err)), err);
    }
    backoff = std::chrono::milliseconds(0);
    // TCP_NODELAY sends small writes such as reply heads at once instead of holding them for an
    // acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // A null slot means the registry admitted no connection for this descriptor; the client gets
    // the 503 without a thread.
    SlotHandle slot = shared_->registry.admit(fd);
    if (!slot) {
      refuseBusy(fd);
      continue;
    }
    std::string peer = formatPeer(addr);
    try {
      // The thread holds its own copy of shared_, so the handler and registry outlive the
      // HttpServer while it serves; detached, it owns fd, which serveConnection closes.
      std::thread([shared = shared_, fd, peer = std::move(peer), slot = std::move(slot)]() mutable {
        serveConnection(fd, std::move(peer), shared->handler, std::move(slot),
                        shared->bodyIdleTimeout);
      }).detach();
    } catch (const std::exception&) {
      // No thread could be started (std::system_error) or no memory for it. The slot went
      // with the thread's function object, before the descriptor closes here.
      refuseBusy(fd);
    }
  }
}

void HttpServer::stop() {
  stopping_.store(true);
  // shutdown() wakes a thread blocked in accept() without closing the descriptor under it.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
}

size_t HttpServer::liveConnections() const { return shared_->registry.registered(); }

Status serve(const ServerOptions& options, Handler handler) {
  HttpServer server(options.maxConnections, options.headDeadline, options.bodyIdleTimeout);
  auto port = server.open(options.host, options.port);
  if (!port) return std::unexpected(port.error());
  return server.run(std::move(handler));
}

}  // namespace varnoke::http
