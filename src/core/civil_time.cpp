/*
 * Converts between calendar dates, day counts since 1970-01-01 and Unix seconds, all in UTC, and
 * parses database timestamps. parseDbTimestamp checks the text's shape, unixSecondsFromCivil
 * range-checks the fields and daysFromCivil turns the date into a day count; civilFromUnixSeconds
 * goes the other way through civilFromDays.
 */
#include "core/civil_time.h"

namespace varnoke {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Exactly `count` decimal digits at `pos`.
bool readDigits(std::string_view text, size_t pos, size_t count, unsigned& out) {
  // Checked before reading, so text that is too short fails instead of being indexed past its end.
  if (pos + count > text.size()) return false;
  unsigned value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so January and February belong to the previous year and a leap day
  // is the last day of that year.
  y -= m <= 2;
  // Floors toward minus infinity for negative years; 146097 is the number of days in 400 Gregorian
  // years. Worked example, 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097+135080 = 719468, so the result is 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

CivilTime civilFromUnixSeconds(int64_t seconds) {
  // Divided so that nothing overflows, whatever the time.
  int64_t days = seconds / kSecondsPerDay;
  // C++ division truncates toward zero, so a negative time is corrected here. For -1, days is 0
  // and the remainder -1, which becomes day -1 at second 86399, that is 23:59:59.
  int64_t secondOfDay = seconds % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  CivilTime t;
  t.date = civilFromDays(days);
  t.hour = static_cast<unsigned>(secondOfDay / 3600);
  t.minute = static_cast<unsigned>(secondOfDay / 60 % 60);
  t.second = static_cast<unsigned>(secondOfDay % 60);
  // days % 7 lies in -6..6, so adding 11 keeps the value positive; day 0 gives 4 and day -1 gives
  // 3.
  t.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return t;
}

std::optional<int64_t> unixSecondsFromCivil(int64_t year, unsigned month, unsigned day,
                                            unsigned hour, unsigned minute, unsigned second) {
  // The month is tested before daysInMonth runs, because daysInMonth indexes its table by month
  // and reads out of range for 0 or 13.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  return daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::optional<std::time_t> parseDbTimestamp(std::string_view text) {
  unsigned year, month, day, hour, minute, second;
  if (text.size() < 19 || !readDigits(text, 0, 4, year) || text[4] != '-' ||
      !readDigits(text, 5, 2, month) || text[7] != '-' || !readDigits(text, 8, 2, day) ||
      (text[10] != ' ' && text[10] != 'T') || !readDigits(text, 11, 2, hour) || text[13] != ':' ||
      !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  // A fraction needs at least one digit and is dropped, not rounded; `digits` counts the dot too,
  // so a value of 1 means a bare dot.
  if (!rest.empty() && rest.front() == '.') {
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  if (rest == "Z") rest = {};
  if (!rest.empty()) return std::nullopt;
  auto seconds = unixSecondsFromCivil(year, month, day, hour, minute, second);
  if (!seconds) return std::nullopt;
  return static_cast<std::time_t>(*seconds);
}

}  // namespace varnoke
