/*
 * The blocking send loops and closing handshakes: sendAll drives sendmsg over an iovec array, and
 * sendText and the user-space copy in sendFileBytes build on it. Waits for room use poll on
 * POLLOUT with no timeout. The two shutdown helpers end the write side first, then drain input:
 * one until a deadline, the other only what is queued.
 */
#include "http/socket_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnoke::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 4 * 1024 * 1024;

}  // namespace

int millisUntil(Clock::time_point deadline) {
  // Rounding up means a deadline 0.4 ms away gives 1, not 0, so the caller's poll still waits
  // instead of returning at once; the clamp keeps passed deadlines at 0 and far ones within int.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

bool sendAll(int fd, iovec* iov, int count, int flags) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(fd, &msg, flags | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    size_t sent = static_cast<size_t>(n);
    // Skips the buffers the send finished and advances into the next: with buffers of 10 and 5
    // bytes and n = 12, the first is dropped and the second starts 2 bytes in with 3 left.
    while (count > 0 && sent >= iov->iov_len) {
      sent -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + sent;
      iov->iov_len -= sent;
    }
  }
  return true;
}

bool sendText(int fd, std::string_view text) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  return sendAll(fd, &iov, 1, 0);
}

void sendWithoutWaiting(int fd, std::string_view text) {
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool sendFileBytes(int fd, int fileFd, uint64_t offset, uint64_t length) {
  off_t pos = static_cast<off_t>(offset);
  while (length > 0) {
    // Each sendfile call is asked for at most 1 GiB, so a larger length takes several rounds of
    // the loop.
    size_t step = static_cast<size_t>(std::min<uint64_t>(length, 1u << 30));
    ssize_t n = ::sendfile(fd, fileFd, &pos, step);
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
      // Not a regular file (a pipe, a special file): copy through user space.
      char chunk[65536];
      ssize_t got = ::pread(fileFd, chunk, std::min(step, sizeof chunk), pos);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (!sendText(fd, std::string_view(chunk, static_cast<size_t>(got)))) break;
      // Setting n lets the shared length update below count the copied bytes; pos is advanced here
      // because only sendfile moves it itself.
      n = got;
      pos += got;
    } else if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      break;
    } else if (n == 0) {
      break;  // the file is shorter than promised
    }
    length -= static_cast<uint64_t>(n);
  }
  return length == 0;
}

void lingeringShutdown(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + kLingerTime;
  char scratch[16384];
  size_t discarded = 0;
  while (discarded < kLingerBytes) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, millisUntil(deadline)) <= 0) return;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n <= 0) return;
    discarded += static_cast<size_t>(n);
  }
}

void shutdownWithoutWaiting(int fd) {
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace varnoke::http
