// Fuzzes the request time parser; a parsed time must survive formatting and parsing again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "s3/auth/request_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnoke::s3::auth;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto time = parseRequestTime(input);
  if (!time) return 0;
  // A fixed clock keeps checkRequestTime deterministic; its answer is discarded, so the only test
  // is that it returns.
  const std::chrono::system_clock::time_point now{std::chrono::seconds{1700000000}};
  (void)checkRequestTime(*time, now);

  auto again = parseRequestTime(formatAmzDate(*time));
  // The formatted texts are compared rather than the instants, so re-parsing must give a time that
  // formats identically.
  if (!again || formatAmzDate(*again) != formatAmzDate(*time)) abort();

  std::chrono::year_month_day utc{std::chrono::floor<std::chrono::days>(time->instant)};
  // The RFC 1123 round trip must give back the exact instant, and it is checked only for years
  // 1..9999.
  if (utc.year() >= std::chrono::year{1} && utc.year() <= std::chrono::year{9999}) {
    auto gmt = parseRequestTime(formatRfc1123(*time));
    if (!gmt || gmt->instant != time->instant) abort();
  }
  return 0;
}
