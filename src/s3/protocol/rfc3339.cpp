#include "s3/protocol/rfc3339.h"

#include <cstdint>

#include <fmt/format.h>

namespace varnoke::s3 {
namespace {

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (Howard Hinnant's algorithm).
CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

// Writes `value` as exactly `width` decimal digits (zero-padded) and returns the end.
char* putDigits(char* p, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string formatRfc3339(std::chrono::system_clock::time_point time, bool roundToSecond) {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  int64_t seconds = floorDiv(nanos, kNanosPerSecond);
  int64_t fraction = nanos - seconds * kNanosPerSecond;  // 0 .. 999999999
  if (roundToSecond) {
    if (fraction >= kNanosPerSecond / 2) ++seconds;
    fraction = 0;
  }
  int64_t days = floorDiv(seconds, 86400);
  int64_t secondOfDay = seconds - days * 86400;
  CivilDate date = civilFromDays(days);

  // Written digit by digit: listings format one of these per key.
  char buf[48];
  char* p = buf;
  if (date.year < 0 || date.year > 9999) {
    p = fmt::format_to(p, "{:04}", date.year);
  } else {
    p = putDigits(p, static_cast<unsigned>(date.year), 4);
  }
  *p++ = '-';
  p = putDigits(p, date.month, 2);
  *p++ = '-';
  p = putDigits(p, date.day, 2);
  *p++ = 'T';
  p = putDigits(p, static_cast<unsigned>(secondOfDay / 3600), 2);
  *p++ = ':';
  p = putDigits(p, static_cast<unsigned>(secondOfDay / 60 % 60), 2);
  *p++ = ':';
  p = putDigits(p, static_cast<unsigned>(secondOfDay % 60), 2);
  if (fraction != 0) {
    *p++ = '.';
    char* digits = p;
    p = putDigits(p, static_cast<unsigned>(fraction), 9);
    while (p > digits && p[-1] == '0') --p;  // trailing zeros go
  }
  std::string out(buf, static_cast<size_t>(p - buf));
  out += 'Z';
  return out;
}

}  // namespace varnoke::s3
