/*
 * Reads the time a request states and checks it against the clock. Each of the three text forms
 * has its own parser, built on a Cursor that consumes only what matches; each parser fills a
 * WallClock, validates it and turns it into a UTC instant by subtracting the zone's offset, and
 * parseRequestTime tries them in turn. establishRequestTime picks the header, parses it and runs
 * checkRequestTime. The two formatters differ: formatAmzDate prints the fields as written,
 * formatRfc1123 prints the instant in UTC.
 */
#include "s3/auth/request_time.h"

#include <fmt/format.h>
#include <time.h>

namespace varnoke::s3::auth {
namespace {

using namespace std::chrono;

// Sunday first, matching weekday::c_encoding in formatRfc1123; month index 0 is January, hence the
// +1 when parsing.
constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text; every take* consumes only on success.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return s_.empty(); }
  std::string_view rest() const { return s_; }

  bool take(char c) {
    if (s_.empty() || s_[0] != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  // Exactly `width` decimal digits.
  std::optional<int> digits(size_t width) {
    // A short text or a non-digit fails without consuming: "12a" with width 3 leaves the cursor in
    // place. Width 4 gives at most 9999, far inside int.
    if (s_.size() < width) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < width; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return std::nullopt;
      v = v * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(width);
    return v;
  }
  // One of the three-letter names (letter case ignored); its index.
  template <size_t N>
  std::optional<int> name(const std::string_view (&names)[N]) {
    // The first three characters are compared case-insensitively, so "tue" matches; nothing checks
    // what follows, so "Tuesday," consumes "Tue" and then fails on the comma.
    if (s_.size() < 3) return std::nullopt;
    for (size_t i = 0; i < N; ++i) {
      if (http::iequals(s_.substr(0, 3), names[i])) {
        s_.remove_prefix(3);
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view s_;
};

struct WallClock {
  int year, month, day, hour, minute, second;
};

bool isValid(const WallClock& w) {
  // Seconds stop at 59, so "23:59:60" fails; ymd.ok() refuses 2023-02-29 and accepts 2024-02-29.
  if (w.month < 1 || w.month > 12 || w.hour > 23 || w.minute > 59 || w.second > 59) return false;
  year_month_day ymd{year{w.year}, month{static_cast<unsigned>(w.month)},
                     day{static_cast<unsigned>(w.day)}};
  return w.day >= 1 && ymd.ok();
}

// The instant the wall clock names when it is `offset` ahead of UTC.
sys_seconds toInstant(const WallClock& w, seconds offset) {
  sys_days days{year{w.year} / month{static_cast<unsigned>(w.month)} /
                day{static_cast<unsigned>(w.day)}};
  // The offset is subtracted: 10:00 written at +0100 is 09:00 UTC.
  return days + hours{w.hour} + minutes{w.minute} + seconds{w.second} - offset;
}

RequestTime makeTime(const WallClock& w, seconds offset) {
  return RequestTime{toInstant(w, offset), w.year, w.month, w.day, w.hour, w.minute, w.second};
}

// "Tue, 27 Mar 2007 19:36:42 " up to the zone.
std::optional<WallClock> parseRfc1123Prefix(Cursor& c) {
  // Day and clock fields need exactly two digits ("7 Mar" fails, "07 Mar" passes), with single
  // spaces and colons; the day name is not checked against the date.
  WallClock w{};
  if (!c.name(kDayNames) || !c.take(',') || !c.take(' ')) return std::nullopt;
  auto d = c.digits(2);
  if (!d || !c.take(' ')) return std::nullopt;
  auto mon = c.name(kMonthNames);
  if (!mon || !c.take(' ')) return std::nullopt;
  auto y = c.digits(4);
  if (!y || !c.take(' ')) return std::nullopt;
  auto h = c.digits(2);
  if (!h || !c.take(':')) return std::nullopt;
  auto m = c.digits(2);
  if (!m || !c.take(':')) return std::nullopt;
  auto s = c.digits(2);
  if (!s || !c.take(' ')) return std::nullopt;
  w = WallClock{*y, *mon + 1, *d, *h, *m, *s};
  if (!isValid(w)) return std::nullopt;
  return w;
}

// The offset of the server's local zone when it uses `abbreviation` around the given time
// (standard or daylight saving time), else nullopt.
std::optional<seconds> localZoneOffset(std::string_view abbreviation, const WallClock& w) {
  // The wall clock read as UTC is a first guess of the instant; the probes half a year either side
  // can find the zone's other abbreviation, such as its winter name asked for in summer.
  sys_seconds guess = toInstant(w, seconds{0});
  for (seconds shift : {seconds{0}, seconds{-183 * 86400}, seconds{183 * 86400}}) {
    time_t t = static_cast<time_t>((guess + shift).time_since_epoch().count());
    struct tm local {};
    if (!localtime_r(&t, &local) || !local.tm_zone) continue;
    // The offset returned is the one in force at the probe whose abbreviation matched.
    if (abbreviation == local.tm_zone) return seconds{local.tm_gmtoff};
  }
  return std::nullopt;
}

std::optional<RequestTime> parseWithAbbreviation(std::string_view text) {
  Cursor c(text);
  auto w = parseRfc1123Prefix(c);
  if (!w) return std::nullopt;
  std::string_view zone = c.rest();
  // The rest of the text must be exactly the zone name, with nothing after it.
  if (zone == "Z" || zone == "UTC" || zone == "GMT") return makeTime(*w, seconds{0});
  // A zone abbreviation is three to five upper-case letters (EST, CEST, AKST, ...).
  if (zone.size() < 3 || zone.size() > 5) return std::nullopt;
  for (char ch : zone)
    if (ch < 'A' || ch > 'Z') return std::nullopt;
  // An abbreviation of the right shape that the local zone does not use still parses, at offset
  // zero.
  return makeTime(*w, localZoneOffset(zone, *w).value_or(seconds{0}));
}

std::optional<RequestTime> parseWithNumericZone(std::string_view text) {
  Cursor c(text);
  auto w = parseRfc1123Prefix(c);
  if (!w) return std::nullopt;
  int sign = c.take('+') ? 1 : c.take('-') ? -1 : 0;
  if (sign == 0) return std::nullopt;
  auto hh = c.digits(2);
  auto mm = hh ? c.digits(2) : std::nullopt;
  // done() refuses anything after the four digits; "+0530" gives 5 × 3600 + 30 × 60 = 19800
  // seconds.
  if (!mm || !c.done() || *hh > 23 || *mm > 59) return std::nullopt;
  return makeTime(*w, seconds{sign * (*hh * 3600 + *mm * 60)});
}

std::optional<RequestTime> parseIsoBasic(std::string_view text) {
  Cursor c(text);
  auto y = c.digits(4);
  // Each field is read only if the one before it succeeded; the form has no separators besides T
  // and Z.
  auto mon = y ? c.digits(2) : std::nullopt;
  auto d = mon ? c.digits(2) : std::nullopt;
  if (!d || !c.take('T')) return std::nullopt;
  auto h = c.digits(2);
  auto m = h ? c.digits(2) : std::nullopt;
  auto s = m ? c.digits(2) : std::nullopt;
  if (!s || !c.take('Z') || !c.done()) return std::nullopt;
  WallClock w{*y, *mon, *d, *h, *m, *s};
  if (!isValid(w)) return std::nullopt;
  return makeTime(w, seconds{0});
}

}  // namespace

std::optional<RequestTime> parseRequestTime(std::string_view text) {
  // Each text fits at most one form (a letter zone, a signed number, or leading digits), so the
  // order does not change the result.
  if (auto t = parseWithAbbreviation(text)) return t;
  if (auto t = parseWithNumericZone(text)) return t;
  return parseIsoBasic(text);
}

std::string requestTimeText(const http::Headers& headers) {
  std::string amzDate = headers.get("x-amz-date");
  // Date is used only when x-amz-date is missing or empty; an unreadable x-amz-date is not
  // replaced by Date.
  return amzDate.empty() ? headers.get("Date") : amzDate;
}

S3Status checkRequestTime(const RequestTime& time, system_clock::time_point now) {
  if (time.instant <= sys_seconds{}) return s3Fail(S3Code::AccessDenied);
  // Compared in whole seconds: a far-future request time in the clock's nanoseconds would
  // overflow. For times of whole seconds both comparisons give the same answer.
  sys_seconds nowSeconds = floor<seconds>(now);
  // The lower bound is exclusive and the upper one inclusive: with now 12:00:00, 11:45:00 is too
  // skewed, while 11:45:01 and 12:15:00 pass and 12:15:01 fails.
  if (time.instant <= nowSeconds - kAllowedClockSkew ||
      time.instant > nowSeconds + kAllowedClockSkew)
    return s3Fail(S3Code::RequestTimeTooSkewed);
  return {};
}

S3Result<RequestTime> establishRequestTime(const http::Headers& headers,
                                           system_clock::time_point now) {
  auto time = parseRequestTime(requestTimeText(headers));
  // A missing header gives empty text, which none of the forms reads.
  if (!time) return s3Fail(S3Code::AccessDenied);
  auto checked = checkRequestTime(*time, now);
  if (!checked) return std::unexpected(checked.error());
  return *time;
}

std::string formatAmzDate(const RequestTime& t) {
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

std::string formatRfc1123(const RequestTime& t) {
  // Computed from the instant, so "10:00:00 +0100" prints as 09:00:00 GMT, and the weekday comes
  // from the date, not from the name that was sent.
  sys_days days = floor<std::chrono::days>(t.instant);
  year_month_day ymd{days};
  hh_mm_ss clock{t.instant - days};
  unsigned weekdayIndex = weekday{days}.c_encoding();
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDayNames[weekdayIndex],
                     static_cast<unsigned>(ymd.day()),
                     kMonthNames[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

}  // namespace varnoke::s3::auth
