/*
 * Formats a system_clock time as RFC 3339 UTC text. The nanosecond count is split into whole
 * seconds and a fraction, with the seconds floored so that a time before the epoch still gets a
 * fraction in 0..999999999. The seconds are optionally rounded, turned into a civil date and clock
 * time, and written into a stack buffer digit by digit before the final 'Z'.
 */
#include "s3/protocol/rfc3339.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/civil_time.h"

namespace varnoke::s3 {
namespace {

// Writes `value` as exactly `width` decimal digits (zero-padded) and returns the end.
char* putDigits(char* p, unsigned value, int width) {
  // Digits are filled from the right. A value with more digits than `width` loses its high digits,
  // and a shorter one is zero-padded.
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// Rounds toward negative infinity, where C++ division truncates toward zero: floorDiv(-1500000000,
// 1000000000) gives -1 - 1 = -2, so -1.5 s becomes second -2 with fraction 500000000.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string formatRfc3339(std::chrono::system_clock::time_point time, bool roundToSecond) {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  int64_t seconds = floorDiv(nanos, kNanosPerSecond);
  int64_t fraction = nanos - seconds * kNanosPerSecond;  // 0 .. 999999999
  if (roundToSecond) {
    // A fraction of exactly 500000000 counts as a half and rounds up, so 07:08:09.5 becomes
    // 07:08:10.
    if (fraction >= kNanosPerSecond / 2) ++seconds;
    fraction = 0;
  }
  const CivilTime civil = civilFromUnixSeconds(seconds);
  const CivilDate& date = civil.date;

  // Written digit by digit: listings format one of these per key.
  char buf[48];
  char* p = buf;
  if (date.year < 0 || date.year > 9999) {
    // Years that do not fit four plain digits, negative or above 9999, go through fmt's
    // zero-padded formatting.
    p = fmt::format_to(p, "{:04}", date.year);
  } else {
    p = putDigits(p, static_cast<unsigned>(date.year), 4);
  }
  *p++ = '-';
  p = putDigits(p, date.month, 2);
  *p++ = '-';
  p = putDigits(p, date.day, 2);
  *p++ = 'T';
  p = putDigits(p, civil.hour, 2);
  *p++ = ':';
  p = putDigits(p, civil.minute, 2);
  *p++ = ':';
  p = putDigits(p, civil.second, 2);
  if (fraction != 0) {
    *p++ = '.';
    char* digits = p;
    // Nine digits keep the leading zeros of the fraction: 5000000 ns is written 005000000 and then
    // trimmed to ".005".
    p = putDigits(p, static_cast<unsigned>(fraction), 9);
    while (p > digits && p[-1] == '0') --p;  // trailing zeros go
  }
  std::string out(buf, static_cast<size_t>(p - buf));
  out += 'Z';
  return out;
}

}  // namespace varnoke::s3
