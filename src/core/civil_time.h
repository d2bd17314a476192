// Dates of the proleptic Gregorian calendar as day counts and back, and UTC clock times as
// Unix seconds and back: the one calendar behind every date text the service reads or writes
// (HTTP dates, times in S3 documents, signing times, database timestamps). No locale and no
// time-zone lookup; any year, before 1970 included.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace varnoke {

struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

struct CivilTime {
  CivilDate date;
  unsigned hour = 0;     // 0..23
  unsigned minute = 0;   // 0..59
  unsigned second = 0;   // 0..59
  unsigned weekday = 4;  // 0 = Sunday .. 6 = Saturday
};

// Days since 1970-01-01 of a date (Howard Hinnant's days_from_civil). The date is not
// checked: month 1..12 and day 1..31 are expected.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
// The date `days` days after 1970-01-01 (negative: before); the inverse of daysFromCivil.
CivilDate civilFromDays(int64_t days);

bool isLeapYear(int64_t year);
// The days of `month` (1..12) in `year`.
unsigned daysInMonth(int64_t year, unsigned month);

// The UTC date, clock time and weekday of a Unix time.
CivilTime civilFromUnixSeconds(int64_t seconds);
// The Unix time of a UTC date and clock time; nullopt when a field is out of range (month
// 1..12, the day within its month, hour 0..23, minute and second 0..59).
std::optional<int64_t> unixSecondsFromCivil(int64_t year, unsigned month, unsigned day,
                                            unsigned hour, unsigned minute, unsigned second);

// Reads a TIMESTAMP text as the database writes it with CURRENT_TIMESTAMP
// ("YYYY-MM-DD HH:MM:SS", UTC). Also accepts a "T" separator, fractional seconds and a
// trailing "Z". Nothing for any other text or an impossible date.
std::optional<std::time_t> parseDbTimestamp(std::string_view text);

}  // namespace varnoke
