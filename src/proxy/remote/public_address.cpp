/*
 * Decides whether a raw IPv4 or IPv6 address is public by testing it against tables of non-public
 * prefixes. isPublicSocketAddress unpacks a sockaddr into its address bytes, and isPublicAddress
 * picks the IPv4 or IPv6 check by length. The IPv6 check passes any embedded IPv4 address to the
 * IPv4 check before it uses its own table.
 */
#include "proxy/remote/public_address.h"

#include <array>
#include <cstring>

#include <netinet/in.h>

namespace varnoke::proxy {
namespace {

struct Prefix {
  std::array<uint8_t, 16> bytes;  // the network, its first `bits` bits significant
  unsigned bits;
};

// Compares the first prefix.bits bits one byte at a time, so the address must hold at least that
// many bits. With bits 12, byte 0 is compared under mask 0xff and byte 1 under 0xf0, and then bits
// reaches 0.
bool inPrefix(std::span<const uint8_t> address, const Prefix& prefix) {
  unsigned bits = prefix.bits;
  for (size_t i = 0; bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    const uint8_t mask = static_cast<uint8_t>(0xff << (8 - take));
    if ((address[i] & mask) != (prefix.bytes[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

constexpr Prefix kNonPublicV4[] = {
    {{0}, 8},         {{10}, 8},       {{100, 64}, 10},   {{127}, 8},
    {{169, 254}, 16}, {{172, 16}, 12}, {{192, 0, 0}, 24}, {{192, 168}, 16},
    {{198, 18}, 15},  {{224}, 4},      {{240}, 4},
};

// Not public, whatever follows the prefix.
constexpr Prefix kNonPublicV6[] = {
    {{0x01, 0x00}, 64},                          // 100::/64, discard
    {{0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48},  // 64:ff9b:1::/48, local-use NAT64
    {{0xfc}, 7},                                 // unique local
    {{0xfe, 0x80}, 10},                          // link-local
    {{0xfe, 0xc0}, 10},                          // site-local (deprecated)
    {{0xff}, 8},                                 // multicast
};

// A 96-bit prefix covers the first 12 bytes, which leaves the last 4 bytes as the IPv4 address.
constexpr Prefix kMappedV4{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96};
constexpr Prefix kCompatibleV4{{0}, 96};
constexpr Prefix kNat64{{0x00, 0x64, 0xff, 0x9b}, 96};
constexpr Prefix kSixToFour{{0x20, 0x02}, 16};

bool isPublicV4(std::span<const uint8_t> v4) {
  for (const Prefix& p : kNonPublicV4) {
    if (inPrefix(v4, p)) return false;
  }
  return true;
}

bool isPublicV6(std::span<const uint8_t> v6) {
  // The IPv4 address inside the forms that carry one decides for them.
  if (inPrefix(v6, kMappedV4) || inPrefix(v6, kNat64)) return isPublicV4(v6.subspan(12, 4));
  // A 6to4 address carries its IPv4 address in bytes 2 to 5, right after the 16-bit prefix.
  if (inPrefix(v6, kSixToFour)) return isPublicV4(v6.subspan(2, 4));
  // ::, ::1 and the deprecated IPv4-compatible addresses reach nothing public.
  if (inPrefix(v6, kCompatibleV4)) return false;
  for (const Prefix& p : kNonPublicV6) {
    if (inPrefix(v6, p)) return false;
  }
  return true;
}

}  // namespace

bool isPublicAddress(std::span<const uint8_t> address) {
  if (address.size() == 4) return isPublicV4(address);
  if (address.size() == 16) return isPublicV6(address);
  return false;
}

bool isPublicSocketAddress(const sockaddr* address, socklen_t length) {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    // The caller's bytes are copied into a local of the right type so its fields are read with
    // proper alignment. The length check above keeps the copy within what the caller passed.
    std::memcpy(&v4, address, sizeof v4);
    return isPublicAddress(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&v4.sin_addr), 4));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    return isPublicAddress(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&v6.sin6_addr), 16));
  }
  return false;
}

}  // namespace varnoke::proxy
