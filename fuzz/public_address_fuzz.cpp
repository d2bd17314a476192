// Fuzzes the account client's address rule with arbitrary addresses: it never crashes, an
// IPv4-mapped IPv6 address is judged as its IPv4 address, and a socket address gives the
// same answer as its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include <netinet/in.h>

#include "proxy/remote/public_address.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const bool whole = proxy::isPublicAddress(bytes);
  if (size != 4 && size != 16) check(!whole);

  if (size >= 4) {
    uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::memcpy(mapped + 12, data, 4);
    check(proxy::isPublicAddress(std::span<const uint8_t>(mapped, 16)) ==
          proxy::isPublicAddress(bytes.first(4)));

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, data, 4);
    check(proxy::isPublicSocketAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4) ==
          proxy::isPublicAddress(bytes.first(4)));
  }
  if (size >= 16) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, data, 16);
    check(proxy::isPublicSocketAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6) ==
          proxy::isPublicAddress(bytes.first(16)));
  }
  return 0;
}
