// Fuzzes the HTTP/1.1 connection handler with raw bytes: the input is sent over a socket pair
// (then the sending side is shut down, so no read waits for ever) to serveConnection with a
// small handler that reads the body, echoes request values into reply headers and answers
// with a body, or serves a fixed file with serveContent (ranges, conditions, HEAD), while the
// reply is read and discarded.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/request.h"
#include "http/response.h"
#include "http/serve_content.h"
#include "http/server.h"

using namespace varnoke;

namespace {

// Sends `input` to `fd`, shuts the sending side, and reads until the server closes. Sending
// and reading interleave, so that neither side blocks on a full socket buffer.
void runClient(int fd, std::string_view input) {
  size_t sent = 0;
  bool shut = false;
  char scratch[65536];
  for (;;) {
    if (!shut && sent == input.size()) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    if (p.revents & POLLIN) {
      ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n == 0) break;
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    if (!shut && (p.revents & POLLOUT)) {
      ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        shut = true;  // the server has gone; keep reading what it sent
      }
    }
    if (p.revents & (POLLERR | POLLNVAL)) break;
  }
  ::close(fd);
}

// A file of 1000 known bytes in memory, served by serveContent.
int contentFile() {
  static const int fd = [] {
    int f = ::memfd_create("content", MFD_CLOEXEC);
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
    if (f >= 0 && ::write(f, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
    return f;
  }();
  return fd;
}

void handle(http::Request& req, http::ResponseWriter& res) {
  if (req.method == "GET" || req.method == "HEAD") {
    http::Content content;
    content.fd = contentFile();
    content.size = 1000;
    content.name = req.path;
    content.modTime = 784111777;
    res.headers().set("ETag", "\"abc\"");
    http::serveContent(req, res, content);
    return;
  }
  auto body = http::readAll(req.body(), 1 << 20);
  res.headers().set("X-Path", req.path);
  res.headers().set("X-Query", req.rawQuery);
  for (const auto& [name, value] : req.query) res.headers().add("X-" + name, value);
  if (!body) {
    res.writeHead(400);
    return;
  }
  if (req.path.find("stream") != std::string::npos) {
    res.writeHead(200);
    res.write(*body);
    res.flush();
    res.write(req.target);
    return;
  }
  res.headers().set("Content-Length", std::to_string(body->size()));
  res.write(*body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ignorePipe = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignorePipe;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::thread client(runClient, fds[0], input);
  http::serveConnection(fds[1], "127.0.0.1:1", handle);
  client.join();
  return 0;
}
