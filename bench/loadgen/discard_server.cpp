/*
 * Runs a loopback HTTP/1.1 sink that answers each request with a fixed empty 200 and discards its
 * body. serveDiscard blocks the stop signals and binds a listener on 127.0.0.1. It prints the
 * bound port as JSON and starts a detached accept thread, which gives each socket to its own
 * detached thread running serveConnection. That function reads a head up to the blank line, uses
 * headerValue to inspect Transfer-Encoding, Content-Length and Expect, skips the body and replies.
 * The threads share only the atomic gRequests, which the main thread prints after a signal or the
 * time limit before ending the process.
 */
#include "discard_server.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnoke::bench {
namespace {

constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// A connection whose buffered bytes pass this size without a complete head is closed, so one
// client cannot grow a connection's buffer without bound.
constexpr size_t kMaxHead = 64 * 1024;

// Written by every connection thread and read once by serveDiscard before exit, so it must be
// atomic.
std::atomic<uint64_t> gRequests{0};

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a zero-byte send
// counts as failure so the loop cannot spin.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The value of header `name` (lower case) in `head`, or empty.
std::string_view headerValue(std::string_view head, std::string_view name) {
  // Matching starts only after each CRLF, so the request line is never taken for a header. Only
  // the head's letters are lower-cased, which is why `name` must already be lower case.
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    // Stops when the rest is shorter than the name plus its colon, which keeps head[pos +
    // name.size()] in range.
    if (head.size() - pos < name.size() + 1) break;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char c = head[pos + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[i];
    }
    if (!same || head[pos + name.size()] != ':') continue;
    size_t start = pos + name.size() + 1;
    size_t end = head.find("\r\n", start);
    // The caller's head ends with the last header's CRLF, so end is found; "Content-Length: 12"
    // gives " 12", trimmed below to "12" (leading spaces only).
    std::string_view value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return value;
  }
  return {};
}

// Serves one connection until the peer closes it or sends something this server does not
// take (a chunked body): requests are read head by head, bodies skipped.
void serveConnection(int fd) {
  std::string pending;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    size_t headEnd;
    // The search runs before any recv because pending may already hold the next request, left over
    // from the previous body read.
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > kMaxHead) return (void)::close(fd);
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return (void)::close(fd);
      pending.append(buffer.data(), static_cast<size_t>(n));
    }
    // Keeps the final header's CRLF (headEnd + 2) so headerValue can find that line's end.
    std::string_view head(pending.data(), headEnd + 2);
    // A chunked body has no length to skip by, so the connection is dropped without a reply.
    if (!headerValue(head, "transfer-encoding").empty()) return (void)::close(fd);
    uint64_t length = 0;
    std::string_view lengthText = headerValue(head, "content-length");
    // The parse result is not checked: a missing or non-numeric Content-Length leaves length at 0,
    // so no body is skipped.
    std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    // A client waiting for 100 Continue would not send the body, so the interim reply goes out
    // before the body is read.
    if (headerValue(head, "expect") == "100-continue" && !sendAll(fd, kContinue)) {
      return (void)::close(fd);
    }
    pending.erase(0, headEnd + 4);
    // Buffered bytes are consumed first, then reads; any surplus after the body stays as the next
    // request's start. Example: length 10 and a 25-byte read give take 10, and 15 bytes are
    // appended to pending.
    while (length > 0) {
      if (!pending.empty()) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(length, pending.size()));
        pending.erase(0, take);
        length -= take;
        continue;
      }
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return (void)::close(fd);
      size_t got = static_cast<size_t>(n);
      size_t take = static_cast<size_t>(std::min<uint64_t>(length, got));
      length -= take;
      pending.append(buffer.data() + take, got - take);
    }
    ++gRequests;
    if (!sendAll(fd, kReply)) return (void)::close(fd);
  }
}

}  // namespace

int serveDiscard(const Options& options) {
  // Signals are taken by sigtimedwait below, not by whichever thread they land on.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before any thread is created: the threads inherit the mask, so the signals stay
  // pending for sigtimedwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a rerun bind the same port while earlier connections linger in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // getsockname reads back the port the kernel picked when options.port is 0; the chain stops at
  // the first failing call.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      ::listen(listener, 512) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    std::fprintf(stderr, "varnoke-loadgen: listen: %s\n", std::strerror(errno));
    return 1;
  }
  // Flushed at once so a parent reading stdout learns the port before it starts sending.
  std::printf("{\"port\": %u}\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  std::thread([listener] {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Transient accept errors are retried; any other error ends the accept thread while the
        // main thread keeps waiting.
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
        return;
      }
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::thread(serveConnection, fd).detach();
    }
  }).detach();

  timespec limit{static_cast<time_t>(options.maxSeconds), 0};
  // Ends on a stop signal or on the timeout alike; only an interrupted wait is repeated.
  while (sigtimedwait(&stopSignals, nullptr, &limit) < 0 && errno == EINTR) {
  }
  std::printf("{\"requests\": %llu}\n", static_cast<unsigned long long>(gRequests.load()));
  std::fflush(stdout);
  ::_exit(0);  // the connection threads are detached: nothing to wait for
}

}  // namespace varnoke::bench
