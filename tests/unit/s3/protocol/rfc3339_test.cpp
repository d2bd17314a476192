/*
 * Checks formatRfc3339, which writes a system_clock time in UTC with a Z suffix. Without rounding,
 * the fraction is printed to nanoseconds with trailing zeros trimmed, and a whole second has no
 * fraction at all. With rounding, the time is rounded half up to whole seconds, and the carry can
 * move the date, as the leap-day case shows.
 */
#include "s3/protocol/rfc3339.h"

#include <gtest/gtest.h>

namespace varnoke::s3 {
namespace {

// The nanoseconds are added before the cast, so at(-1, 250000000) lies 0.75 s before the epoch.
std::chrono::system_clock::time_point at(int64_t seconds, int64_t nanos = 0) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(FormatRfc3339, WritesUtcWithTrimmedFraction) {
  struct Case {
    const char* name;
    std::chrono::system_clock::time_point time;
    bool round;
    const char* expected;
  };
  // Before the epoch the clock still reads forward: -1 s + 0.25 s prints as 23:59:59.25 on the
  // previous day. Rounding -0.5 s goes up to the epoch itself.
  const Case kCases[] = {
      {"whole second", at(1709622489), false, "2024-03-05T07:08:09Z"},
      {"half second", at(1709622489, 500000000), false, "2024-03-05T07:08:09.5Z"},
      {"nanoseconds", at(1709622489, 123456789), false, "2024-03-05T07:08:09.123456789Z"},
      {"trailing zeros trimmed", at(1709622489, 120000), false, "2024-03-05T07:08:09.00012Z"},
      {"rounds down", at(1709622489, 499999999), true, "2024-03-05T07:08:09Z"},
      {"half rounds up", at(1709622489, 500000000), true, "2024-03-05T07:08:10Z"},
      {"rounds over midnight of a leap day", at(951868799, 600000000), true,
       "2000-03-01T00:00:00Z"},
      {"leap day", at(951868799), false, "2000-02-29T23:59:59Z"},
      {"epoch", at(0), true, "1970-01-01T00:00:00Z"},
      {"before the epoch", at(-1, 250000000), false, "1969-12-31T23:59:59.25Z"},
      {"before the epoch rounded", at(-1, 500000000), true, "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : kCases) EXPECT_EQ(formatRfc3339(c.time, c.round), c.expected) << c.name;
}

}  // namespace
}  // namespace varnoke::s3
