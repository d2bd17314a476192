// The local account behind the other end of a loopback TCP connection. The hosting panel's
// front proxy vouches for its users with a request header; on a shared machine every
// customer's own processes can connect over loopback too, so whether a connection comes
// from the proxy is told by the account that owns the client's socket, which the kernel
// knows for connections between two sockets of this machine.
#pragma once

#include <optional>

#include <sys/types.h>

namespace varnoke::http {

// The uid owning the client socket of the accepted TCP socket `fd`, asked of the kernel's
// socket diagnostics over netlink, with /proc/net/tcp (or tcp6) as the fallback. Nothing
// when the peer is not a loopback address, when the client socket is no longer in the
// established state (a socket its owner has already closed reports root as its owner, so it
// proves nothing), or when neither source knows it.
std::optional<uid_t> loopbackPeerUid(int fd);

// The two sources on their own (both apply the rules above); for tests.
std::optional<uid_t> peerUidFromSockDiag(int fd);
std::optional<uid_t> peerUidFromProcNet(int fd);

// What the server knows of one connection's peer, shared by the requests of the
// connection: its owner, looked up once and only when a request needs it. Used by the
// connection's own thread only.
class PeerCredentials {
 public:
  explicit PeerCredentials(int fd) : fd_(fd) {}

  // The peer's uid (see loopbackPeerUid); the first call asks the kernel.
  std::optional<uid_t> uid();

  // True on the first call only: events worth one log line per connection (a user header
  // that is not honoured) are logged once, not on every request.
  bool firstUntrustedHeader() {
    const bool first = !untrustedHeaderSeen_;
    untrustedHeaderSeen_ = true;
    return first;
  }

 private:
  int fd_;
  bool resolved_ = false;
  std::optional<uid_t> uid_;
  bool untrustedHeaderSeen_ = false;
};

}  // namespace varnoke::http
