/*
 * Normalises a remote timestamp by parsing an RFC 3339 date-time field by field with two small
 * cursor helpers. It then turns the local time and offset into Unix seconds and back into a civil
 * UTC time. Finally it formats that time with "Z", dropping trailing zeros from the fraction. Any
 * deviation from the grammar, or a date the civil-time conversion rejects, gives no result.
 */
#include "proxy/remote/remote_time.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/civil_time.h"

namespace varnoke::proxy {
namespace {

// Reads `count` decimal digits at `pos`, moving past them.
std::optional<unsigned> digits(std::string_view text, size_t& pos, size_t count) {
  // Exactly `count` ASCII digits are required, with no sign or spaces. Four digits reach at most
  // 9999, so `value` cannot overflow.
  if (pos + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, size_t& pos, std::string_view chars) {
  if (pos >= text.size() || chars.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::string> rfc3339Utc(std::string_view t) {
  size_t pos = 0;
  auto year = digits(t, pos, 4);
  if (!year || !expect(t, pos, "-")) return std::nullopt;
  auto month = digits(t, pos, 2);
  if (!month || !expect(t, pos, "-")) return std::nullopt;
  auto day = digits(t, pos, 2);
  if (!day || !expect(t, pos, "Tt")) return std::nullopt;
  auto hour = digits(t, pos, 2);
  if (!hour || !expect(t, pos, ":")) return std::nullopt;
  auto minute = digits(t, pos, 2);
  if (!minute || !expect(t, pos, ":")) return std::nullopt;
  auto second = digits(t, pos, 2);
  if (!second) return std::nullopt;
  std::string fraction;
  // The fraction is kept as text rather than as a number, so any number of digits survives
  // unchanged. A "." with no digits after it is rejected.
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') fraction.push_back(t[pos++]);
    if (fraction.empty()) return std::nullopt;
  }
  int64_t offsetSeconds = 0;
  if (expect(t, pos, "Zz")) {
  } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    const int sign = t[pos] == '-' ? -1 : 1;
    ++pos;
    auto oh = digits(t, pos, 2);
    if (!oh || !expect(t, pos, ":")) return std::nullopt;
    auto om = digits(t, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // For "-05:30" the offset is -19800 seconds. Subtracting it from local time adds 5 h 30 min,
    // so 12:00-05:30 becomes 17:30Z.
    offsetSeconds = sign * static_cast<int64_t>(*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  auto local = unixSecondsFromCivil(*year, *month, *day, *hour, *minute, *second);
  if (!local) return std::nullopt;
  const CivilTime utc = civilFromUnixSeconds(*local - offsetSeconds);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}Z", utc.date.year, utc.date.month,
                     utc.date.day, utc.hour, utc.minute, utc.second, fraction.empty() ? "" : ".",
                     fraction);
}

}  // namespace varnoke::proxy
