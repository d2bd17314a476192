/*
 * Runs NotificationSender against a loopback HTTP listener that a test thread serves. The tests
 * check the request it posts, that each delivery error is logged through the supplied callback,
 * and how a full queue and a flood of failed logins are handled. Server threads use a mutex and
 * condition variable to keep the worker busy until the test has queued more work. Destroying the
 * sender delivers what it holds and stops it; only then is the server thread joined and the
 * results read.
 */
#include "core/notify.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/c_handles.h"

namespace varnoke {
namespace {

// Every error line the sender logs starts with this text, followed by a reason.
constexpr std::string_view kPrefix = "[NOTIFY] Error sending internal notification: ";

// A loopback listener on a free port.
UniqueFd listenLoopback(unsigned short& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into the caller's
  // port.
  addr.sin_port = 0;
  // An empty handle signals failure; callers assert on it.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  if (::listen(fd.get(), 16) != 0) return {};
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads one HTTP request with a Content-Length body; returns the head and body.
std::pair<std::string, std::string> readRequest(int fd) {
  std::string data;
  char buf[4096];
  size_t headEnd = std::string::npos;
  size_t need = 0;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        size_t cl = data.find("Content-Length: ");
        // Content-Length is looked for only inside the head. The 16 skips the header name and its
        // space, and a missing header means no body.
        need = cl == std::string::npos || cl > headEnd ? 0 : std::stoul(data.substr(cl + 16));
      }
    }
    // Stops once the head and the whole declared body have arrived, so a reply can still be
    // written on the open connection.
    if (headEnd != std::string::npos && data.size() >= headEnd + 4 + need) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of stream or an error ends reading with whatever has arrived.
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  // Without a blank line, everything read counts as the head and the body is empty.
  if (headEnd == std::string::npos) return {data, ""};
  return {data.substr(0, headEnd), data.substr(headEnd + 4)};
}

struct LogCollector {
  std::mutex mutex;
  std::vector<std::string> lines;
  // Each logged line is copied under the mutex; the tests read lines only after the sender has
  // been destroyed.
  NotificationSender::LogFn fn() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
};

TEST(Notification, PostsExactBodyToEndpoint) {
  unsigned short port = 0;
  UniqueFd listener = listenLoopback(port);
  ASSERT_TRUE(listener);
  std::string head, body;
  std::thread server([&] {
    UniqueFd conn(::accept(listener.get(), nullptr, nullptr));
    std::tie(head, body) = readRequest(conn.get());
    // An error status is sent back on purpose.
    std::string reply = "HTTP/1.1 500 Oops\r\nContent-Length: 5\r\n\r\nerror";
    (void)!::write(conn.get(), reply.data(), reply.size());
  });
  LogCollector log;
  {
    NotificationSender sender("http://127.0.0.1:" + std::to_string(port) + "/api/internal/notify",
                              1, 10, log.fn());
    sender.send(notificationJson("alice", "Login <b>ok</b>", "login_s3"));
  }  // delivers, then stops
  server.join();
  EXPECT_TRUE(head.starts_with("POST /api/internal/notify HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nContent-Type: application/json"), std::string::npos) << head;
  EXPECT_EQ(body, R"({"message":"Login \u003cb\u003eok\u003c/b\u003e","notify_type":"login_s3",)"
                  R"("username":"alice"})");
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();  // the reply's status is not looked at
}

TEST(Notification, NothingListeningLogsOnceEach) {
  unsigned short port = 0;
  {
    UniqueFd probe = listenLoopback(port);  // closed again: the port refuses connections
    ASSERT_TRUE(probe);
  }
  LogCollector log;
  {
    NotificationSender sender("http://127.0.0.1:" + std::to_string(port) + "/api/internal/notify",
                              2, 10, log.fn());
    // Three sends to a refused port must give exactly three log lines, one per notification.
    for (int i = 0; i < 3; ++i) sender.send(notificationJson("root", "m", "login_s3"));
  }
  ASSERT_EQ(log.lines.size(), 3u);
  for (const std::string& line : log.lines) {
    EXPECT_TRUE(line.starts_with(kPrefix)) << line;
    EXPECT_GT(line.size(), kPrefix.size()) << line;
  }
}

TEST(Notification, FullQueueDropsWithOneLine) {
  unsigned short port = 0;
  UniqueFd listener = listenLoopback(port);
  ASSERT_TRUE(listener);
  std::mutex mutex;
  std::condition_variable cv;
  bool firstArrived = false, release = false;
  int served = 0;
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      UniqueFd conn(::accept(listener.get(), nullptr, nullptr));
      readRequest(conn.get());
      std::unique_lock lock(mutex);
      firstArrived = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });  // holds the only worker busy
      ++served;
      std::string reply = "HTTP/1.1 204 No Content\r\n\r\n";
      (void)!::write(conn.get(), reply.data(), reply.size());
    }
  });
  LogCollector log;
  {
    // With one worker and room for one waiting message, the server holds the first message, the
    // second is queued, and the third is dropped.
    NotificationSender sender("http://127.0.0.1:" + std::to_string(port) + "/n", 1, 1, log.fn());
    sender.send(notificationJson("a", "first", "login_s3"));
    {
      std::unique_lock lock(mutex);
      // Waits until the first request reaches the server, so the worker is known to be busy before
      // the next two sends.
      cv.wait(lock, [&] { return firstArrived; });
    }
    sender.send(notificationJson("a", "queued", "login_s3"));
    sender.send(notificationJson("a", "dropped", "login_s3"));
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
  }
  server.join();
  // The server answers the held message and the queued one. The dropped message never connects,
  // and its drop is the single log line.
  EXPECT_EQ(served, 2);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with(kPrefix)) << log.lines[0];
}

// Failed logins have a lane of their own, coalesced and served last: a flood of them is cut
// to one notification per source (and a summary for sources beyond the bound), and a real
// notification sent after the flood still goes out before them.
TEST(Notification, FailedLoginsNeverCrowdOutOtherNotifications) {
  unsigned short port = 0;
  UniqueFd listener = listenLoopback(port);
  ASSERT_TRUE(listener);
  std::mutex mutex;
  std::condition_variable cv;
  bool firstArrived = false, release = false;
  std::vector<std::string> received;
  std::thread server([&] {
    for (;;) {
      pollfd p{listener.get(), POLLIN, 0};
      // The number of requests is not known ahead of time, so a three-second lull ends the loop.
      if (::poll(&p, 1, 3000) <= 0) return;  // no more for a while: done
      UniqueFd conn(::accept(listener.get(), nullptr, nullptr));
      auto [head, body] = readRequest(conn.get());
      std::unique_lock lock(mutex);
      received.push_back(body);
      firstArrived = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });  // holds the only worker busy at first
      std::string reply = "HTTP/1.1 204 No Content\r\n\r\n";
      (void)!::write(conn.get(), reply.data(), reply.size());
    }
  });
  LogCollector log;
  {
    NotificationSender sender("http://127.0.0.1:" + std::to_string(port) + "/n", 1, 2, log.fn());
    sender.send(notificationJson("a", "first", "login_s3"));
    {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return firstArrived; });
    }
    for (int i = 0; i < 1000; ++i) {
      // The 1000 failed logins cycle over 300 sources, so each source repeats three or four times.
      const std::string source = "198.51.100." + std::to_string(i % 300);
      sender.sendFailedLogin({"root", "login_s3", "Failed", source, "Failed from " + source});
    }
    sender.send(notificationJson("alice", "real login", "login_s3"));
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
  }
  server.join();
  ASSERT_GE(received.size(), 2u);
  EXPECT_NE(received[0].find("first"), std::string::npos);
  // The real login, sent after the flood, is the second request served, ahead of every
  // failed-login notification.
  EXPECT_NE(received[1].find("real login"), std::string::npos) << received[1];
  size_t immediate = 0, summaries = 0;
  // Every request after the first two is failed-login traffic: either an immediate notice or a
  // summary.
  for (size_t i = 2; i < received.size(); ++i) {
    if (received[i].find("Failed from") != std::string::npos) ++immediate;
    if (received[i].find("failed attempts") != std::string::npos) ++summaries;
  }
  // 64 sources get an immediate notice, and each of them repeats later, so each also gets a
  // summary. The remaining 236 sources share one summary, which makes 65.
  EXPECT_EQ(immediate, 64u);
  // The first 64 sources' other attempts, and the sources beyond them, once each at the end.
  EXPECT_EQ(summaries, 65u);
  // No other request arrived, and no delivery error was logged.
  EXPECT_EQ(received.size(), 2 + immediate + summaries);
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

}  // namespace
}  // namespace varnoke
