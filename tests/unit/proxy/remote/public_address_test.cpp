/*
 * Tests isPublicAddress on raw network-order bytes and isPublicSocketAddress on socket structures.
 * Address text goes through inet_pton. The expected verdicts cover both edges of each refused IPv4
 * range, IPv4 addresses embedded in IPv6 (mapped, compatible, NAT64 and 6to4), and the IPv6
 * unique-local, link-local, site-local and multicast blocks.
 */
#include "proxy/remote/public_address.h"

#include <array>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace varnoke::proxy {
namespace {

// The address's bytes in network order, read with the system's own parser.
std::vector<uint8_t> addressBytes(const std::string& text) {
  // Zeroed and sized for IPv6, so either parse fits; IPv4 is tried first and returns only the
  // first four bytes.
  std::array<uint8_t, 16> buf{};
  if (inet_pton(AF_INET, text.c_str(), buf.data()) == 1) return {buf.begin(), buf.begin() + 4};
  if (inet_pton(AF_INET6, text.c_str(), buf.data()) == 1) return {buf.begin(), buf.end()};
  // A bad entry in the table fails the test but still returns empty bytes, which the length test
  // below shows are refused.
  ADD_FAILURE() << "not an address: " << text;
  return {};
}

TEST(PublicAddress, AcceptsPublicUnicastOnly) {
  struct Case {
    const char* address;
    bool isPublic;
  };
  const Case kCases[] = {
      // IPv4
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"10.0.0.1", false},
      {"10.255.255.255", false},
      {"11.0.0.1", true},
      {"100.63.255.255", true},
      {"100.64.0.1", false},  // shared carrier space
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"169.254.169.254", false},  // link-local, where clouds keep instance metadata
      {"169.255.0.1", true},
      {"172.15.255.255", true},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"192.0.0.8", false},
      {"192.0.2.1", true},  // documentation ranges are not routed, and harmless
      {"192.167.255.255", true},
      {"192.168.1.1", false},
      {"192.169.0.0", true},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"223.255.255.255", true},
      {"224.0.0.1", false},  // multicast
      {"239.255.255.250", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      // IPv6
      {"2606:4700:4700::1111", true},
      {"2001:4860:4860::8888", true},
      {"::", false},
      {"::1", false},
      {"::127.0.0.1", false},  // IPv4-compatible, deprecated
      {"::8.8.8.8", false},
      {"::ffff:127.0.0.1", false},  // IPv4-mapped: judged by the IPv4 address
      {"::ffff:10.1.2.3", false},
      {"::ffff:169.254.169.254", false},
      {"::ffff:0.0.0.0", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::7f00:1", false},  // NAT64 of 127.0.0.1
      {"64:ff9b::808:808", true},  // NAT64 of 8.8.8.8
      {"64:ff9b:1::1", false},
      {"2002:7f00:1::1", false},    // 6to4 of 127.0.0.1
      {"2002:c0a8:101::1", false},  // 6to4 of 192.168.1.1
      {"2002:808:808::1", true},
      {"100::1", false},
      {"fc00::1", false},
      {"fd12:3456:789a::1", false},
      {"fe80::1", false},
      {"febf:ffff::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"ff0e::1", false},
      {"fbff:ffff::1", true},
  };
  for (const Case& c : kCases) {
    const std::vector<uint8_t> bytes = addressBytes(c.address);
    EXPECT_EQ(isPublicAddress(bytes), c.isPublic) << c.address;
  }
}

TEST(PublicAddress, RefusesOtherLengthsAndFamilies) {
  // Only 4 and 16 bytes form an address; empty input and five bytes are refused even though four
  // of the five would be public.
  EXPECT_FALSE(isPublicAddress({}));
  const std::vector<uint8_t> five = {8, 8, 8, 8, 8};
  EXPECT_FALSE(isPublicAddress(five));

  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "8.8.8.8", &v4.sin_addr), 1);
  const auto* sa = reinterpret_cast<const sockaddr*>(&v4);
  EXPECT_TRUE(isPublicSocketAddress(sa, sizeof v4));
  // A length one byte short of sockaddr_in is refused, as is a null pointer with length zero.
  EXPECT_FALSE(isPublicSocketAddress(sa, sizeof v4 - 1));
  EXPECT_FALSE(isPublicSocketAddress(nullptr, 0));

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr), 1);
  // The socket form applies the same IPv4-mapped rule, so a mapped loopback is refused here too.
  EXPECT_FALSE(isPublicSocketAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6));
  ASSERT_EQ(inet_pton(AF_INET6, "2001:4860:4860::8888", &v6.sin6_addr), 1);
  EXPECT_TRUE(isPublicSocketAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6));

  sockaddr local{};
  // A family other than AF_INET and AF_INET6 is refused whatever length is given.
  local.sa_family = AF_UNIX;
  EXPECT_FALSE(isPublicSocketAddress(&local, sizeof local));
}

}  // namespace
}  // namespace varnoke::proxy
