// The owner of a loopback connection's client socket, from both sources, against real
// sockets: this process's own connections, a client running under another uid (when the
// tests run as root), and a client that has already closed its socket.
#include "http/peer_credentials.h"

#include <chrono>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/c_handles.h"

namespace varnoke::http {
namespace {

// A listener on the loopback address of `family`, port chosen by the kernel.
struct Listener {
  UniqueFd fd;
  sockaddr_storage address{};
  socklen_t length = 0;
};

std::optional<Listener> listenOnLoopback(int family) {
  Listener l;
  l.fd = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!l.fd) return std::nullopt;
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(l.address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l.length = sizeof(sockaddr_in);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(l.address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    l.length = sizeof(sockaddr_in6);
  }
  if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&l.address), l.length) != 0 ||
      ::listen(l.fd.get(), 4) != 0 ||
      ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&l.address), &l.length) != 0) {
    return std::nullopt;
  }
  return l;
}

UniqueFd connectTo(const Listener& l) {
  UniqueFd c(::socket(l.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(c.get(), reinterpret_cast<const sockaddr*>(&l.address), l.length) != 0)
    return UniqueFd();
  return c;
}

TEST(PeerCredentials, OwnLoopbackConnectionsReportThisProcessUid) {
  for (int family : {AF_INET, AF_INET6}) {
    auto listener = listenOnLoopback(family);
    if (!listener) {
      ASSERT_NE(family, AF_INET) << "no IPv4 loopback";
      continue;  // a machine without IPv6 loopback
    }
    UniqueFd client = connectTo(*listener);
    ASSERT_TRUE(client);
    UniqueFd server(::accept(listener->fd.get(), nullptr, nullptr));
    ASSERT_TRUE(server);
    EXPECT_EQ(peerUidFromSockDiag(server.get()), std::optional<uid_t>(::geteuid())) << family;
    EXPECT_EQ(peerUidFromProcNet(server.get()), std::optional<uid_t>(::geteuid())) << family;
    PeerCredentials credentials(server.get());
    EXPECT_EQ(credentials.uid(), std::optional<uid_t>(::geteuid()));
    EXPECT_TRUE(credentials.firstUntrustedHeader());
    EXPECT_FALSE(credentials.firstUntrustedHeader());
  }
}

TEST(PeerCredentials, ClientUnderAnotherUidReportsThatUid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a client under another uid";
  constexpr uid_t kClientUid = 4242;
  auto listener = listenOnLoopback(AF_INET);
  ASSERT_TRUE(listener);
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The client: drop to the uid, connect, and keep the socket open until told to stop.
    ::close(done[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kClientUid) != 0 || ::setuid(kClientUid) != 0)
      ::_exit(2);
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&listener->address), listener->length) != 0)
      ::_exit(3);
    char byte;
    (void)::read(done[0], &byte, 1);
    ::_exit(0);
  }
  ::close(done[0]);
  UniqueFd server(::accept(listener->fd.get(), nullptr, nullptr));
  ASSERT_TRUE(server);
  EXPECT_EQ(peerUidFromSockDiag(server.get()), std::optional<uid_t>(kClientUid));
  EXPECT_EQ(peerUidFromProcNet(server.get()), std::optional<uid_t>(kClientUid));
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(PeerCredentials, ClosedClientSocketProvesNothing) {
  // A closed socket reports root as its owner; it must not count as a root client.
  auto listener = listenOnLoopback(AF_INET);
  ASSERT_TRUE(listener);
  UniqueFd client = connectTo(*listener);
  UniqueFd server(::accept(listener->fd.get(), nullptr, nullptr));
  ASSERT_TRUE(server);
  client.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(peerUidFromSockDiag(server.get()), std::nullopt);
  EXPECT_EQ(peerUidFromProcNet(server.get()), std::nullopt);
  EXPECT_EQ(loopbackPeerUid(server.get()), std::nullopt);
}

TEST(PeerCredentials, NonSocketsHaveNoPeer) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  UniqueFd a(p[0]), b(p[1]);
  EXPECT_EQ(loopbackPeerUid(a.get()), std::nullopt);
}

}  // namespace
}  // namespace varnoke::http
