// Which addresses the account client may connect to. A remote account's endpoint is typed by
// a panel user and its host name may resolve anywhere; left unchecked, requests to it would
// reach services on this machine and its local network (and tell open ports from closed
// ones). So by default only public unicast addresses are reached.
#pragma once

#include <cstdint>
#include <span>

#include <sys/socket.h>

namespace varnoke::proxy {

// Whether `address` (4 bytes of IPv4 or 16 of IPv6, in network order) is a public unicast
// address. Not public: IPv4 0/8, 10/8, 100.64/10 (shared carrier space), 127/8, 169.254/16,
// 172.16/12, 192.0.0/24, 192.168/16, 198.18/15 (benchmarking), 224/4 (multicast) and 240/4
// (reserved, broadcast); IPv6 :: and ::1, every other IPv4-compatible ::/96 address,
// 100::/64 (discard), 64:ff9b:1::/48 (local NAT64), fc00::/7, fe80::/10, fec0::/10 and
// ff00::/8. IPv6 forms that carry an IPv4 address are judged by that address: IPv4-mapped
// ::ffff:0:0/96, NAT64 64:ff9b::/96 and 6to4 2002::/16. Any other length: false.
bool isPublicAddress(std::span<const uint8_t> address);

// The same for a socket address; false for families other than AF_INET and AF_INET6 and for
// a length too short for its family.
bool isPublicSocketAddress(const sockaddr* address, socklen_t length);

}  // namespace varnoke::proxy
