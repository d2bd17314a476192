/*
 * Checks formatHttpDate and parseHttpDate. Formatting yields the fixed GMT form, and every
 * formatted row must parse back to its time. Parsing accepts that form plus the two older HTTP
 * date forms and returns nothing for anything else.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

TEST(HttpDate, FormatsImfFixdate) {
  struct Case {
    const char* name;
    std::time_t time;
    const char* text;
  };
  // Rows reach before the epoch (-1) and past the 32-bit limit (4102444799 > 2147483647), so both
  // directions need a signed time_t wider than 32 bits.
  const Case kCases[] = {
      {"epoch", 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {"rfc example", 784887151, "Tue, 15 Nov 1994 08:12:31 GMT"},
      {"leap day", 951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {"end of day", 1136239445, "Mon, 02 Jan 2006 22:04:05 GMT"},
      {"before epoch", -1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {"2038 and later", 4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(formatHttpDate(c.time), c.text) << c.name;
    EXPECT_EQ(parseHttpDate(c.text), c.time) << c.name << " (round trip)";
  }
}

TEST(HttpDate, ParsesTheThreeForms) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::time_t> time;
  };
  // Only surrounding spaces are forgiven. The zone must be GMT and month names are case-sensitive.
  // Days are checked against the month and leap year, hours stop at 23 and minutes at 59. Each
  // form has fixed widths: a two-digit day and four-digit year in the first, a long weekday and
  // two-digit year in the second, a space-padded day in the asctime form. The 06 and 94 rows show
  // two-digit years landing in different centuries.
  const Case kCases[] = {
      {"imf", "Mon, 02 Jan 2006 15:04:05 GMT", 1136214245},
      {"rfc 850", "Monday, 02-Jan-06 15:04:05 GMT", 1136214245},
      {"rfc 850 last century", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"asctime padded day", "Mon Jan  2 15:04:05 2006", 1136214245},
      {"asctime two-digit day", "Wed Nov 16 08:49:37 1994", 784975777},
      {"surrounding spaces", "  Mon, 02 Jan 2006 15:04:05 GMT ", 1136214245},
      {"empty", "", std::nullopt},
      {"garbage", "yesterday", std::nullopt},
      {"iso 8601", "2006-01-02T15:04:05Z", std::nullopt},
      {"other zone", "Mon, 02 Jan 2006 15:04:05 PST", std::nullopt},
      {"numeric zone", "Mon, 02 Jan 2006 15:04:05 +0000", std::nullopt},
      {"no zone", "Mon, 02 Jan 2006 15:04:05", std::nullopt},
      {"trailing text", "Mon, 02 Jan 2006 15:04:05 GMTx", std::nullopt},
      {"bad month", "Mon, 02 Foo 2006 15:04:05 GMT", std::nullopt},
      {"lower-case month", "Mon, 02 jan 2006 15:04:05 GMT", std::nullopt},
      {"day 31 in april", "Mon, 31 Apr 2006 15:04:05 GMT", std::nullopt},
      {"feb 29 outside leap year", "Mon, 29 Feb 2006 15:04:05 GMT", std::nullopt},
      {"hour 24", "Mon, 02 Jan 2006 24:00:00 GMT", std::nullopt},
      {"minute 60", "Mon, 02 Jan 2006 15:60:05 GMT", std::nullopt},
      {"one-digit day in imf", "Mon, 2 Jan 2006 15:04:05 GMT", std::nullopt},
      {"long weekday in imf", "Monday, 02 Jan 2006 15:04:05 GMT", std::nullopt},
      {"four-digit year in rfc 850", "Monday, 02-Jan-2006 15:04:05 GMT", std::nullopt},
      {"asctime without padding", "Mon Jan 2 15:04:05 2006", std::nullopt},
      {"truncated", "Mon, 02 Jan 20", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(parseHttpDate(c.text), c.time) << c.name;
}

}  // namespace
}  // namespace varnoke::http
