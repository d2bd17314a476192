/*
 * Converts between Unix times and HTTP date text through the civil-time helpers. formatHttpDate
 * writes fixed-width fields into small buffers, and parseHttpDate picks one of three parsers by
 * the character after the weekday. Each parser drives a Scanner over the text, checks every
 * literal and field in order, requires the whole text to be used, and hands the fields to
 * unixSecondsFromCivil.
 */
#include "http/http_date.h"

#include <array>
#include <cstdint>

#include "core/civil_time.h"
#include "http/headers.h"

namespace varnoke::http {
namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Writes v as two digits; v must be below 100.
void put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// A small cursor over the date text; every reader fails (returns false) without consuming
// on a mismatch only where that matters for the caller's choice between forms.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Parsers call this last, so trailing text after a valid date fails.
  bool done() const { return pos_ == s_.size(); }
  bool literal(std::string_view lit) {
    if (s_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }
  // Exactly `width` decimal digits.
  bool digits(size_t width, unsigned& out) {
    // pos_ never passes the end, so the subtraction cannot wrap.
    if (s_.size() - pos_ < width) return false;
    unsigned v = 0;
    for (size_t i = 0; i < width; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += width;
    out = v;
    return true;
  }
  // One of the names in `names`, the index into `out`.
  template <size_t N>
  bool name(const std::array<std::string_view, N>& names, unsigned& out) {
    for (size_t i = 0; i < N; ++i) {
      // The first listed name that prefixes the rest wins. None of the lists holds a name that
      // prefixes another, so their order does not change the result.
      if (s_.substr(pos_, names[i].size()) == names[i]) {
        pos_ += names[i].size();
        out = static_cast<unsigned>(i);
        return true;
      }
    }
    return false;
  }
  // "hh:mm:ss"
  bool clock(unsigned& h, unsigned& m, unsigned& s) {
    return digits(2, h) && literal(":") && digits(2, m) && literal(":") && digits(2, s);
  }
  // "UTC" is accepted in place of "GMT".
  bool gmt() { return literal("GMT") || literal("UTC"); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

std::optional<std::time_t> toTime(int64_t year, unsigned month, unsigned day, unsigned hour,
                                  unsigned minute, unsigned second) {
  auto t = unixSecondsFromCivil(year, month, day, hour, minute, second);
  // The date is refused when unixSecondsFromCivil gives nothing for these fields.
  if (!t) return std::nullopt;
  return static_cast<std::time_t>(*t);
}

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::optional<std::time_t> parseImfFixdate(std::string_view s) {
  Scanner in(s);
  unsigned wd, day, mon, year, h, m, sec;
  if (!in.name(kShortDays, wd) || !in.literal(", ") || !in.digits(2, day) || !in.literal(" ") ||
      !in.name(kMonths, mon) || !in.literal(" ") || !in.digits(4, year) || !in.literal(" ") ||
      !in.clock(h, m, sec) || !in.literal(" ") || !in.gmt() || !in.done()) {
    return std::nullopt;
  }
  // The weekday read into wd is not used; the date fields alone set the time. Months are stored
  // from index 0, hence the + 1.
  return toTime(year, mon + 1, day, h, m, sec);
}

// "Monday, 02-Jan-06 15:04:05 GMT"; two-digit years 69..99 are 1969..1999, the rest 2000..2068.
std::optional<std::time_t> parseRfc850(std::string_view s) {
  Scanner in(s);
  unsigned wd, day, mon, yy, h, m, sec;
  if (!in.name(kLongDays, wd) || !in.literal(", ") || !in.digits(2, day) || !in.literal("-") ||
      !in.name(kMonths, mon) || !in.literal("-") || !in.digits(2, yy) || !in.literal(" ") ||
      !in.clock(h, m, sec) || !in.literal(" ") || !in.gmt() || !in.done()) {
    return std::nullopt;
  }
  // Example: "06" gives 2006, and "70" gives 1970.
  const int64_t year = yy >= 69 ? 1900 + yy : 2000 + yy;
  return toTime(year, mon + 1, day, h, m, sec);
}

// "Mon Jan  2 15:04:05 2006" (a one-digit day is padded with a space).
std::optional<std::time_t> parseAsctime(std::string_view s) {
  Scanner in(s);
  unsigned wd, day, mon, year, h, m, sec;
  if (!in.name(kShortDays, wd) || !in.literal(" ") || !in.name(kMonths, mon) || !in.literal(" ")) {
    return std::nullopt;
  }
  // A second space after the month means a one-digit day, as in "Jan  2"; otherwise two digits are
  // required.
  if (in.literal(" ")) {
    if (!in.digits(1, day)) return std::nullopt;
  } else if (!in.digits(2, day)) {
    return std::nullopt;
  }
  if (!in.literal(" ") || !in.clock(h, m, sec) || !in.literal(" ") || !in.digits(4, year) ||
      !in.done()) {
    return std::nullopt;
  }
  return toTime(year, mon + 1, day, h, m, sec);
}

}  // namespace

std::string formatHttpDate(std::time_t t) {
  const CivilTime time = civilFromUnixSeconds(static_cast<int64_t>(t));
  const CivilDate& c = time.date;

  // "Tue, 15 Nov 1994 08:12:31 GMT" is 29 characters for four-digit years.
  char buf[29];
  std::string_view wd = kShortDays[time.weekday];
  std::string_view mon = kMonths[c.month - 1];
  buf[0] = wd[0], buf[1] = wd[1], buf[2] = wd[2], buf[3] = ',', buf[4] = ' ';
  put2(buf + 5, c.day);
  buf[7] = ' ';
  buf[8] = mon[0], buf[9] = mon[1], buf[10] = mon[2], buf[11] = ' ';
  std::string out;
  // Four-digit years take the fixed-width path. Others, negative ones included, are written by
  // to_string, so the text is longer or shorter than 29 characters.
  if (c.year >= 0 && c.year <= 9999) {
    const auto y = static_cast<unsigned>(c.year);
    put2(buf + 12, y / 100);
    put2(buf + 14, y % 100);
    out.assign(buf, 16);
  } else {
    out.assign(buf, 12);
    out += std::to_string(c.year);
  }
  char tail[13];
  tail[0] = ' ';
  put2(tail + 1, time.hour);
  tail[3] = ':';
  put2(tail + 4, time.minute);
  tail[6] = ':';
  put2(tail + 7, time.second);
  tail[9] = ' ', tail[10] = 'G', tail[11] = 'M', tail[12] = 'T';
  // sizeof tail is 13: a space, the clock, a space and "GMT".
  out.append(tail, sizeof tail);
  return out;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  const std::string_view s = trimOws(text);
  // Shorter text cannot hold the weekday and the character at index 3 tested below.
  if (s.size() < 4) return std::nullopt;
  // The three forms differ in what follows the weekday name: ", " with a short name (IMF),
  // a long name (RFC 850), or a single space (asctime).
  if (s[3] == ',') return parseImfFixdate(s);
  if (s[3] == ' ') return parseAsctime(s);
  // Long weekday names put a letter at index 3, e.g. the 'd' of "Monday".
  return parseRfc850(s);
}

}  // namespace varnoke::http
