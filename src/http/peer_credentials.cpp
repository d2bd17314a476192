#include "http/peer_credentials.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "core/c_handles.h"

namespace varnoke::http {
namespace {

// One end of a TCP connection: family, address bytes as on the wire (4 or 16) and port in
// network byte order. IPv4-mapped IPv6 addresses are stored as IPv4, since the client socket
// of such a connection is an IPv4 socket.
struct Endpoint {
  int family = 0;
  unsigned char addr[16] = {};
  uint16_t portBE = 0;
};

std::optional<Endpoint> endpointOf(const sockaddr_storage& ss) {
  Endpoint e;
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    e.family = AF_INET;
    std::memcpy(e.addr, &in.sin_addr, 4);
    e.portBE = in.sin_port;
    return e;
  }
  if (ss.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    e.portBE = in6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      e.family = AF_INET;
      std::memcpy(e.addr, in6.sin6_addr.s6_addr + 12, 4);
    } else {
      e.family = AF_INET6;
      std::memcpy(e.addr, in6.sin6_addr.s6_addr, 16);
    }
    return e;
  }
  return std::nullopt;
}

bool isLoopback(const Endpoint& e) {
  if (e.family == AF_INET) return e.addr[0] == 127;
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(e.addr, kLoopback6, 16) == 0;
}

size_t addrSize(const Endpoint& e) { return e.family == AF_INET ? 4 : 16; }

// The connection's two ends, ours and the peer's; nothing unless both are loopback TCP
// addresses of one family.
std::optional<std::pair<Endpoint, Endpoint>> loopbackEnds(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t localLen = sizeof local;
  socklen_t peerLen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
    return std::nullopt;
  }
  auto ours = endpointOf(local);
  auto theirs = endpointOf(peer);
  if (!ours || !theirs || ours->family != theirs->family || !isLoopback(*theirs))
    return std::nullopt;
  return std::make_pair(*ours, *theirs);
}

// The netlink lookup behind peerUidFromSockDiag; `answered` tells whether the kernel could
// be asked at all (no netlink socket diagnostics in this kernel or sandbox: false).
std::optional<uid_t> sockDiagLookup(int fd, bool& answered) {
  answered = false;
  auto ends = loopbackEnds(fd);
  if (!ends) return std::nullopt;
  const auto& [ours, theirs] = *ends;

  UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl) return std::nullopt;
  timeval timeout{1, 0};  // the kernel answers at once; this only guards against a lost reply
  ::setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  // An exact lookup of the client's socket: its own address is our peer, its remote ours.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<uint8_t>(theirs.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1u << TCP_ESTABLISHED;
  message.request.id.idiag_sport = theirs.portBE;
  message.request.id.idiag_dport = ours.portBE;
  std::memcpy(message.request.id.idiag_src, theirs.addr, addrSize(theirs));
  std::memcpy(message.request.id.idiag_dst, ours.addr, addrSize(ours));
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char reply[8192];
  ssize_t got = ::recv(nl.get(), reply, sizeof reply, 0);
  if (got <= 0) return std::nullopt;
  answered = true;
  int left = static_cast<int>(got);
  for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR: no such socket
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // The lookup may also find a listener on the client's port; only the socket whose remote
    // end is ours, still established, is the client.
    if (found->idiag_state != TCP_ESTABLISHED || found->id.idiag_sport != theirs.portBE ||
        found->id.idiag_dport != ours.portBE ||
        std::memcmp(found->id.idiag_dst, ours.addr, addrSize(ours)) != 0) {
      continue;
    }
    return static_cast<uid_t>(found->idiag_uid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> peerUidFromSockDiag(int fd) {
  bool answered = false;
  return sockDiagLookup(fd, answered);
}

std::optional<uid_t> peerUidFromProcNet(int fd) {
  auto ends = loopbackEnds(fd);
  if (!ends) return std::nullopt;
  const auto& [ours, theirs] = *ends;

  // The table prints each address as the native-endian text of its 32-bit words, and ports
  // as host-order numbers.
  auto text = [](const Endpoint& e) {
    std::string out;
    for (size_t i = 0; i < addrSize(e); i += 4) {
      uint32_t word;
      std::memcpy(&word, e.addr + i, 4);
      out += fmt::format("{:08X}", word);
    }
    return out + fmt::format(":{:04X}", ntohs(e.portBE));
  };
  const std::string clientLocal = text(theirs);
  const std::string clientRemote = text(ours);

  std::ifstream table(theirs.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    char slot[16], local[64], remote[64], state[8], queues[40], timer[40], retransmits[16];
    unsigned long uid = 0;
    if (std::sscanf(line.c_str(), "%15s %63s %63s %7s %39s %39s %15s %lu", slot, local, remote,
                    state, queues, timer, retransmits, &uid) != 8) {
      continue;
    }
    if (clientLocal == local && clientRemote == remote) {
      if (std::strcmp(state, "01") != 0) return std::nullopt;  // not established
      return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

std::optional<uid_t> loopbackPeerUid(int fd) {
  bool answered = false;
  auto uid = sockDiagLookup(fd, answered);
  if (answered) return uid;
  return peerUidFromProcNet(fd);
}

std::optional<uid_t> PeerCredentials::uid() {
  if (!resolved_) {
    uid_ = loopbackPeerUid(fd_);
    resolved_ = true;
  }
  return uid_;
}

}  // namespace varnoke::http
