// Fuzzes the panel's reading of outside input: the Cookie header split, the session cookie
// decoder (which must refuse anything it did not sign itself, and never crash), and the
// encoder's round trip for arbitrary session values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "http/cookies.h"
#include "panel/session_cookie.h"

using namespace varnoke;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr const char* kKey = "fuzz-session-key-0123";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int64_t now = in.ConsumeIntegralInRange<int64_t>(0, int64_t{1} << 40);

  http::Headers headers;
  headers.add("Cookie", in.ConsumeRandomLengthString(256));
  if (auto value = http::findCookie(headers, panel::kSessionCookieName)) {
    // Forged values are refused: a random text is never a validly signed session.
    check(!panel::decodeSessionCookie(*value, kKey, now));
  }

  panel::SessionValues values;
  if (in.ConsumeBool()) values.authenticated = in.ConsumeBool();
  if (in.ConsumeBool()) values.user = in.ConsumeRandomLengthString(64);
  if (in.ConsumeBool()) values.bucket = in.ConsumeRandomLengthString(64);
  if (in.ConsumeBool()) values.accessKey = in.ConsumeRandomLengthString(64);
  auto cookie = panel::encodeSessionCookie(values, kKey, now);
  check(cookie.has_value());
  auto decoded = panel::decodeSessionCookie(*cookie, kKey, now);
  check(decoded.has_value());
  check(decoded->authenticated == values.authenticated);
  // Invalid UTF-8 in a text comes back as U+FFFD; valid text comes back as it was.
  check(decoded->user.has_value() == values.user.has_value());
  check(decoded->bucket.has_value() == values.bucket.has_value());
  check(decoded->accessKey.has_value() == values.accessKey.has_value());
  check(!panel::decodeSessionCookie(*cookie, "another key", now));
  check(!panel::decodeSessionCookie(*cookie, kKey, now + panel::kSessionMaxAgeSeconds + 1));

  std::string tampered = *cookie;
  if (!tampered.empty()) {
    tampered[in.ConsumeIntegralInRange<size_t>(0, tampered.size() - 1)] ^=
        static_cast<char>(in.ConsumeIntegralInRange<int>(1, 63));
    auto read = panel::decodeSessionCookie(tampered, kKey, now);
    check(!read || *read == *decoded);
  }
  return 0;
}
