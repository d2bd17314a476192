/*
 * Tests conversions between day counts from the Unix epoch and proleptic year-month-day dates, the
 * split of Unix seconds into date, clock time and weekday, and the formats parseDbTimestamp
 * accepts. Fixed cases cover the epoch, negative counts, the century leap rules and year zero, and
 * a loop checks that 400000 consecutive days round-trip. Invalid fields make unixSecondsFromCivil
 * and parseDbTimestamp return nullopt instead of rolling over into the next unit.
 */
#include "core/civil_time.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(CivilTime, DaysAndDatesRoundTrip) {
  struct Case {
    const char* name;
    int64_t days;
    CivilDate date;
  };
  // 2000 is a leap year because it divides by 400, while 1900 is not, so day -25508 is March 1
  // right after February 28. Year zero counts as an ordinary year.
  const Case kCases[] = {
      {"epoch", 0, {1970, 1, 1}},         {"day before the epoch", -1, {1969, 12, 31}},
      {"leap day", 11016, {2000, 2, 29}}, {"century that is no leap year", -25508, {1900, 3, 1}},
      {"year zero", -719528, {0, 1, 1}},  {"far future", 2932896, {9999, 12, 31}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(daysFromCivil(c.date.year, c.date.month, c.date.day), c.days) << c.name;
    CivilDate back = civilFromDays(c.days);
    EXPECT_EQ(back.year, c.date.year) << c.name;
    EXPECT_EQ(back.month, c.date.month) << c.name;
    EXPECT_EQ(back.day, c.date.day) << c.name;
  }
  // Every day of four centuries comes back as itself.
  for (int64_t days = -200000; days < 200000; ++days) {
    CivilDate d = civilFromDays(days);
    // ASSERT stops at the first mismatch, so one wrong formula does not print thousands of
    // failures.
    ASSERT_EQ(daysFromCivil(d.year, d.month, d.day), days);
  }
}

TEST(CivilTime, UnixSecondsAndClockTimes) {
  struct Case {
    const char* name;
    int64_t seconds;
    CivilDate date;
    unsigned hour, minute, second, weekday;
  };
  // Weekdays count from Sunday as 0. The epoch is Thursday (4) and the second before it Wednesday
  // (3). 1369353600 is 15849 whole days, landing on a Friday (5).
  const Case kCases[] = {
      {"epoch, a Thursday", 0, {1970, 1, 1}, 0, 0, 0, 4},
      {"one second before", -1, {1969, 12, 31}, 23, 59, 59, 3},
      {"signing example", 1369353600, {2013, 5, 24}, 0, 0, 0, 5},
      {"rfc example", 784887151, {1994, 11, 15}, 8, 12, 31, 2},
  };
  for (const Case& c : kCases) {
    CivilTime t = civilFromUnixSeconds(c.seconds);
    EXPECT_EQ(t.date.year, c.date.year) << c.name;
    EXPECT_EQ(t.date.month, c.date.month) << c.name;
    EXPECT_EQ(t.date.day, c.date.day) << c.name;
    EXPECT_EQ(t.hour, c.hour) << c.name;
    EXPECT_EQ(t.minute, c.minute) << c.name;
    EXPECT_EQ(t.second, c.second) << c.name;
    EXPECT_EQ(t.weekday, c.weekday) << c.name;
    EXPECT_EQ(
        unixSecondsFromCivil(c.date.year, c.date.month, c.date.day, c.hour, c.minute, c.second),
        c.seconds)
        << c.name;
  }
  // The extremes of the clock do not overflow.
  EXPECT_EQ(civilFromUnixSeconds(INT64_MIN).second, 52u);
  EXPECT_EQ(civilFromUnixSeconds(INT64_MAX).second, 7u);

  // 2023 has no February 29 and is refused. 2024 has one, and 1709164800 is 19782 whole days.
  EXPECT_EQ(unixSecondsFromCivil(2023, 2, 29, 0, 0, 0), std::nullopt);
  EXPECT_EQ(unixSecondsFromCivil(2024, 2, 29, 0, 0, 0), 1709164800);
  EXPECT_EQ(unixSecondsFromCivil(2024, 13, 1, 0, 0, 0), std::nullopt);
  EXPECT_EQ(unixSecondsFromCivil(2024, 1, 0, 0, 0, 0), std::nullopt);
  // Hour 24, minute 60 and second 60 are all refused, so neither an end-of-day form nor a leap
  // second is accepted.
  EXPECT_EQ(unixSecondsFromCivil(2024, 1, 1, 24, 0, 0), std::nullopt);
  EXPECT_EQ(unixSecondsFromCivil(2024, 1, 1, 0, 60, 0), std::nullopt);
  EXPECT_EQ(unixSecondsFromCivil(2024, 1, 1, 0, 0, 60), std::nullopt);
}

TEST(DbTimestamp, ParsesUtcText) {
  struct Case {
    const char* text;
    std::optional<std::time_t> time;
  };
  // A space or a T with a trailing Z both parse as UTC, and a fraction is dropped. Impossible
  // dates, a date alone, an offset, a bare trailing dot and empty text give nullopt. 12:34:56 adds
  // 45296 seconds to 1709164800.
  const Case kCases[] = {
      {"1970-01-01 00:00:00", 0},
      {"2024-02-29 12:34:56", 1709210096},
      {"2026-12-15T12:00:00Z", 1797336000},
      {"2000-01-01 00:00:00.123", 946684800},
      {"1969-12-31 23:59:59", -1},
      {"2023-02-29 00:00:00", std::nullopt},
      {"2024-13-01 00:00:00", std::nullopt},
      {"2024-01-01 24:00:00", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"2024-01-01 00:00:00+02:00", std::nullopt},
      {"2024-01-01 00:00:00.", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(parseDbTimestamp(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace varnoke
