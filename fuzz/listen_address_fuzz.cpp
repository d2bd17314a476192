// Fuzzes the reading of the listener address setting: it never crashes, and a bracketed
// IPv6 address comes back without its brackets.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ListenAddress address = parseListenAddress(text);
  check(address.host.size() <= text.size());
  if (text.find(']') == std::string_view::npos) {
    const std::string host(text);
    const ListenAddress bracketed = parseListenAddress("[" + host + "]:4032");
    check(bracketed.host == host && bracketed.port == 4032);
  }
  return 0;
}
