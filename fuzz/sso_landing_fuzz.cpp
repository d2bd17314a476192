// Fuzzes the single sign-on landing location with arbitrary bucket values from the link's
// query: the Location header always names a path on this host, and the bucket comes back
// whole when the segment is decoded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/reply_forms.h"
#include "http/url.h"
#include "panel/sso_landing.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bucket(reinterpret_cast<const char*>(data), size);
  const std::string path = panel::ssoLandingPath(bucket);
  check(path.starts_with('/'));
  check(path.find_first_of("/\\", 1) == std::string::npos);
  auto decoded = http::percentDecode(std::string_view(path).substr(1), false);
  check(decoded && *decoded == bucket);

  const std::string location = http::redirectLocation("/sso-login", path);
  check(location.starts_with('/'));
  check(location.size() == 1 || (location[1] != '/' && location[1] != '\\'));
  for (unsigned char c : location) check(c > 0x20 && c < 0x7f && c != '\\');
  return 0;
}
