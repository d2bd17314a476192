/*
 * Implements a blocking HTTP/1.1 client connection driven through exchange. open connects lazily,
 * and sendRequest writes the head and body with sendmsg. readReply parses the status line and
 * headers, then routes the body through Sink by Content-Length, chunked coding or until close.
 * fill, readLine, readBody, readChunked and readToClose share buffer_ with its unread window
 * [begin_, end_). Bytes read past one reply therefore stay for the next. used_ and readReply's
 * nothingRead flag let exchange retry once when a reused socket proves closed.
 */
#include "http_connection.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace varnoke::bench {
namespace {

constexpr size_t kReceiveBuffer = 256 * 1024;
constexpr size_t kMaxHeaderLine = 64 * 1024;
// A body no larger than this that fits in the caller's buffer goes out with the head in a single
// sendmsg.
constexpr size_t kSmallBody = 64 * 1024;    // sent with the head in one call
constexpr size_t kErrorExcerpt = 300;       // bytes of a failure reply kept for the report
// Applied to both receive and send, so a stalled recv or send returns an error after this long
// instead of blocking.
constexpr int kSocketTimeoutSeconds = 300;  // no exchange may hang a run for longer

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string errnoText(const char* what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// Sends every byte of the vectors, resuming after partial writes.
bool sendAll(int fd, iovec* vecs, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = vecs;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t left = static_cast<size_t>(n);
    // The >= also steps past zero-length vectors, so none is ever sent again.
    while (count > 0 && left >= vecs->iov_len) {
      left -= vecs->iov_len;
      ++vecs;
      --count;
    }
    if (count > 0) {
      vecs->iov_base = static_cast<char*>(vecs->iov_base) + left;
      vecs->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

// Where reply body bytes go: counted always, kept or scanned for "<Key>" when asked.
struct HttpConnection::Sink {
  // The reply's status is set from the head before any body byte arrives, which the excerpt rule
  // below depends on.
  HttpReply& reply;
  bool keep;
  bool countKeys;
  size_t matched = 0;  // bytes of "<Key>" matched so far

  void add(const char* data, size_t size) {
    reply.bodyBytes += size;
    if (keep) {
      reply.body.append(data, size);
    } else if (reply.status >= 300 && reply.body.size() < kErrorExcerpt) {
      reply.body.append(data, std::min(size, kErrorExcerpt - reply.body.size()));
    }
    if (!countKeys) return;
    static constexpr std::string_view kTag = "<Key>";
    // `matched` survives between add calls, so a tag split across two reads is still counted once.
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == kTag[matched]) {
        if (++matched == kTag.size()) {
          ++reply.keyCount;
          matched = 0;
        }
      } else {
        // No proper prefix of the tag recurs inside it, so a mismatch restarts the match.
        matched = data[i] == kTag[0] ? 1 : 0;
      }
    }
  }
};

HttpConnection::HttpConnection(std::string host, uint16_t port)
    : host_(std::move(host)),
      port_(port),
      hostHeader_(fmt::format("{}:{}", host_, port)),
      buffer_(kReceiveBuffer) {}

HttpConnection::~HttpConnection() { close(); }

// Resetting the window discards bytes buffered from the old socket; clearing used_ makes the next
// socket count as fresh for the retry rule.
void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  used_ = false;
  begin_ = end_ = 0;
}

// Any previous socket is closed first. An empty return means connected; otherwise fd_ is -1 and
// the text says which call failed.
std::string HttpConnection::open() {
  close();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  if (inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1)
    return fmt::format("bad host {}", host_);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errnoText("socket");
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval timeout{kSocketTimeoutSeconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string error = errnoText("connect");
    close();
    return error;
  }
  return {};
}

HttpReply HttpConnection::exchange(const HttpRequest& request) {
  HttpReply reply;
  for (int attempt = 0;; ++attempt) {
    std::string error;
    if (fd_ < 0) error = open();
    // Sampled before sending, since sendRequest sets used_ again.
    bool reused = used_;
    bool nothingRead = true;
    if (error.empty()) error = sendRequest(request);
    if (!error.empty() && fd_ >= 0) {
      // A server may answer and close before taking the whole body (a refused or timed-out
      // upload): its reply, when it reached us, says more than the failed send.
      timeval shortWait{2, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
      HttpReply early;
      bool earlyNothing = true;
      if (readReply(request, early, earlyNothing).empty()) {
        close();
        return early;
      }
    }
    if (error.empty()) error = readReply(request, reply, nothingRead);
    if (error.empty()) return reply;
    close();
    // A keep-alive connection the server had already closed: once more on a fresh one.
    if (reused && nothingRead && attempt == 0) {
      reply = HttpReply{};
      continue;
    }
    // Status 0 marks a transport failure even if a status line had been parsed before the failure.
    reply.status = 0;
    reply.error = std::move(error);
    return reply;
  }
}

std::string HttpConnection::sendRequest(const HttpRequest& request) {
  head_.clear();
  head_.append(request.method).append(" ").append(request.target).append(" HTTP/1.1\r\nHost: ");
  head_.append(hostHeader_).append("\r\n").append(request.headerLines);
  // Content-Length goes out for any body, and for PUT and POST even when it is 0.
  if (request.bodySize > 0 || request.method == "PUT" || request.method == "POST") {
    head_.append("Content-Length: ").append(std::to_string(request.bodySize)).append("\r\n");
  }
  head_.append("\r\n");

  iovec vecs[2];
  vecs[0] = {head_.data(), head_.size()};
  int count = 1;
  uint64_t left = request.bodySize;
  // A larger body, or one longer than its buffer, is sent after the head by repeating the buffer:
  // 200 KiB from a 64 KiB buffer goes as 64, 64, 64 and 8 KiB.
  if (left > 0 && left <= kSmallBody && left <= request.body.size()) {
    vecs[1] = {const_cast<char*>(request.body.data()), static_cast<size_t>(left)};
    count = 2;
    left = 0;
  }
  if (!sendAll(fd_, vecs, count)) return errnoText("send");
  if (left > 0 && request.body.empty()) return "no body buffer";
  while (left > 0) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(left, request.body.size()));
    iovec body{const_cast<char*>(request.body.data()), piece};
    if (!sendAll(fd_, &body, 1)) return errnoText("send body");
    left -= piece;
  }
  // Set only after the whole request is out, so a socket that failed its first send is not treated
  // as reused.
  used_ = true;
  return {};
}

bool HttpConnection::fill() {
  // Unread bytes are used first; a recv happens only on an empty window, and it replaces the
  // buffer contents.
  if (begin_ < end_) return true;
  for (;;) {
    ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n > 0) {
      begin_ = 0;
      end_ = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A closed peer (0), a timeout or any other error all end up here as false.
    return false;
  }
}

// A line may span several fills; the LF and one CR before it are removed. The length limit is
// checked only while no LF has been found.
bool HttpConnection::readLine(std::string& line) {
  line.clear();
  for (;;) {
    if (!fill()) return false;
    const char* start = buffer_.data() + begin_;
    const void* nl = std::memchr(start, '\n', end_ - begin_);
    size_t take =
        nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : end_ - begin_;
    line.append(start, take);
    begin_ += take;
    if (nl) break;
    if (line.size() > kMaxHeaderLine) return false;
  }
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Takes exactly `size` bytes, so the next reply's bytes stay in the window.
bool HttpConnection::readBody(uint64_t size, Sink& sink) {
  while (size > 0) {
    if (!fill()) return false;
    size_t take = static_cast<size_t>(std::min<uint64_t>(size, end_ - begin_));
    sink.add(buffer_.data() + begin_, take);
    begin_ += take;
    size -= take;
  }
  return true;
}

// The size is hex and anything after ';' is ignored: "1a;x=y" means 26 bytes. The whole remaining
// text must parse, each chunk's data must be followed by an empty line, and the zero chunk is
// followed by trailer lines up to an empty one.
bool HttpConnection::readChunked(Sink& sink) {
  std::string line;
  for (;;) {
    if (!readLine(line)) return false;
    uint64_t size = 0;
    std::string_view digits = trim(std::string_view(line).substr(0, line.find(';')));
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    if (size == 0) {
      do {
        if (!readLine(line)) return false;
      } while (!line.empty());  // trailer fields
      return true;
    }
    if (!readBody(size, sink) || !readLine(line) || !line.empty()) return false;
  }
}

// A read error cannot be told from a close here, so nothing is reported and the body ends at
// whatever arrived.
void HttpConnection::readToClose(Sink& sink) {
  while (fill()) {
    sink.add(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
  }
}

std::string HttpConnection::readReply(const HttpRequest& request, HttpReply& reply,
                                      bool& nothingRead) {
  std::string line;
  bool chunked = false;
  bool closeAfter = false;
  bool haveLength = false;
  uint64_t length = 0;
  for (;;) {  // interim 1xx replies come before the final one
    if (!readLine(line)) return "connection closed before the reply";
    // Cleared at the first line that arrives, so exchange retries only when the socket yielded
    // nothing at all.
    nothingRead = false;
    // 12 is the length of a minimal line such as "HTTP/1.1 200".
    if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0)
      return fmt::format("bad status line: {}", line);
    size_t space = line.find(' ');
    int status = 0;
    // The number starts after the first space; from_chars stops at the space before the reason
    // phrase, so `end` is not needed.
    auto [end, ec] = std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    if (ec != std::errc() || status < 100 || status > 999)
      return fmt::format("bad status line: {}", line);
    (void)end;
    reply.status = status;
    // The length, chunked and close flags are declared outside the status loop, so a header in an
    // interim 1xx head stays in effect for the final reply.
    for (;;) {
      if (!readLine(line)) return "connection closed in the reply head";
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string_view name(line.data(), colon);
      std::string_view value = trim(std::string_view(line).substr(colon + 1));
      if (equalsNoCase(name, "content-length")) {
        haveLength =
            std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc();
      } else if (equalsNoCase(name, "transfer-encoding")) {
        chunked = value.find("chunked") != std::string_view::npos;
      } else if (equalsNoCase(name, "connection")) {
        closeAfter = equalsNoCase(value, "close");
      } else if (equalsNoCase(name, "etag")) {
        reply.etag = value;
      }
    }
    if (status >= 200) break;
  }

  Sink sink{reply, request.keepBody, request.countKeys};
  // HEAD replies and 204 and 304 carry no body even when they send Content-Length.
  bool noBody = request.method == "HEAD" || reply.status == 204 || reply.status == 304;
  if (noBody) {
    // nothing follows the head
  } else if (chunked) {
    if (!readChunked(sink)) return "reply body cut short (chunked)";
  } else if (haveLength) {
    if (!readBody(length, sink)) return "reply body cut short";
  } else {
    readToClose(sink);
    // A body delimited by close leaves the socket unusable, so it is always closed.
    closeAfter = true;
  }
  if (closeAfter) close();
  return {};
}

}  // namespace varnoke::bench
