#include "s3/auth/request_time.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace varnoke::s3::auth {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

constexpr int64_t kMarch2007 = 1175024202;  // Tue, 27 Mar 2007 19:36:42 GMT

TEST(RequestTime, ReadsTheThreeFormsKeepingTheWallClockAsWritten) {
  struct Case {
    const char* text;
    int64_t instant;
    const char* amzDate;  // wall clock as written
  };
  const Case kCases[] = {
      {"Tue, 27 Mar 2007 19:36:42 GMT", kMarch2007, "20070327T193642Z"},
      {"Tue, 27 Mar 2007 19:36:42 UTC", kMarch2007, "20070327T193642Z"},
      {"Tue, 27 Mar 2007 19:36:42 Z", kMarch2007, "20070327T193642Z"},
      {"tue, 27 mar 2007 19:36:42 GMT", kMarch2007, "20070327T193642Z"},
      {"Tue, 27 Mar 2007 19:36:42 +0000", kMarch2007, "20070327T193642Z"},
      {"Tue, 27 Mar 2007 21:36:42 +0200", kMarch2007, "20070327T213642Z"},
      {"Tue, 27 Mar 2007 14:06:42 -0530", kMarch2007, "20070327T140642Z"},
      {"20130524T000000Z", 1369353600, "20130524T000000Z"},
      {"20000229T235959Z", 951868799, "20000229T235959Z"},
  };
  for (const Case& c : kCases) {
    auto t = parseRequestTime(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->instant.time_since_epoch().count(), c.instant) << c.text;
    EXPECT_EQ(formatAmzDate(*t), c.amzDate) << c.text;
  }
}

TEST(RequestTime, RefusesTextThatFitsNoFormOrNamesNoTime) {
  const char* kBad[] = {
      "",
      "garbage",
      "Tue, 27 Mar 2007 19:36:42",         // no zone
      "Tue, 27 Mar 2007 19:36:42 +00",     // short offset
      "Tue, 27 Mar 2007 19:36:42 gmt",     // abbreviations are upper case
      "Tue, 27 Mar 2007 19:36:42 ABCDEF",  // too long for an abbreviation
      "Tue, 27 Mar 2007 19:36:42 GMT ",    // trailing text
      "Tue, 7 Mar 2007 19:36:42 GMT",      // two-digit day
      "Tue, 32 Mar 2007 19:36:42 GMT",
      "Thu, 29 Feb 2007 19:36:42 GMT",  // not a leap year
      "Tue, 27 Mar 2007 24:00:00 GMT",
      "Tue, 27 Mar 2007 19:60:00 GMT",
      "Tue, 27 Foo 2007 19:36:42 GMT",
      "Tuesday, 27 Mar 2007 19:36:42 GMT",
      "20130524T000000",  // no Z
      "20130524T000000z",
      "20131324T000000Z",
      "2013-05-24T00:00:00Z",
      "20130524T000000Z\n",
  };
  for (const char* text : kBad) EXPECT_FALSE(parseRequestTime(text).has_value()) << text;
}

TEST(RequestTime, ZoneAbbreviationsUseTheLocalZoneOffsetElseZero) {
  std::optional<std::string> savedTz;
  if (const char* tz = getenv("TZ")) savedTz = tz;
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  auto summer = parseRequestTime("Tue, 27 Mar 2007 15:36:42 EDT");
  auto winter = parseRequestTime("Mon, 15 Jan 2007 14:36:42 EST");
  auto unknown = parseRequestTime("Tue, 27 Mar 2007 19:36:42 JST");
  if (savedTz) {
    setenv("TZ", savedTz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  ASSERT_TRUE(summer && winter && unknown);
  EXPECT_EQ(summer->instant.time_since_epoch().count(), kMarch2007);
  EXPECT_EQ(formatAmzDate(*summer), "20070327T153642Z");
  EXPECT_EQ(winter->instant, sys_seconds{seconds{1168889802}});  // 19:36:42 UTC
  EXPECT_EQ(unknown->instant.time_since_epoch().count(), kMarch2007);
}

TEST(RequestTime, WindowIsFifteenMinutesEachWay) {
  const system_clock::time_point now{seconds{kMarch2007}};
  auto at = [](int64_t unix) { return RequestTime{sys_seconds{seconds{unix}}}; };
  struct Case {
    const char* name;
    int64_t instant;
    std::optional<S3Code> error;
  };
  const Case kCases[] = {
      {"now", kMarch2007, std::nullopt},
      {"14:59 behind", kMarch2007 - 899, std::nullopt},
      {"exactly 15:00 behind", kMarch2007 - 900, S3Code::RequestTimeTooSkewed},
      {"15:01 behind", kMarch2007 - 901, S3Code::RequestTimeTooSkewed},
      {"exactly 15:00 ahead", kMarch2007 + 900, std::nullopt},
      {"15:01 ahead", kMarch2007 + 901, S3Code::RequestTimeTooSkewed},
      {"the epoch", 0, S3Code::AccessDenied},
      {"before 1970", -1, S3Code::AccessDenied},
      {"year 9999", 253402300799, S3Code::RequestTimeTooSkewed},
  };
  // The server clock has sub-second precision; the request time has none.
  for (auto clock : {now, now + std::chrono::milliseconds{500}}) {
    for (const Case& c : kCases) {
      auto checked = checkRequestTime(at(c.instant), clock);
      if (!c.error) {
        EXPECT_TRUE(checked.has_value()) << c.name;
      } else {
        ASSERT_FALSE(checked.has_value()) << c.name;
        EXPECT_EQ(checked.error().code, *c.error) << c.name;
      }
    }
  }
  // An epoch before 1970 is refused even when the server clock is there too.
  auto old = checkRequestTime(at(-100), system_clock::time_point{seconds{-100}});
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().code, S3Code::AccessDenied);
}

TEST(RequestTime, EstablishPrefersXAmzDateAndRefusesUnreadableTimes) {
  const system_clock::time_point now{seconds{kMarch2007}};
  struct Case {
    const char* name;
    const char* amzDate;  // nullptr: header absent
    const char* date;
    std::optional<S3Code> error;
  };
  const Case kCases[] = {
      {"x-amz-date wins", "20070327T193642Z", "garbage", std::nullopt},
      {"empty x-amz-date falls back to Date", "", "Tue, 27 Mar 2007 19:36:42 GMT", std::nullopt},
      {"Date alone", nullptr, "Tue, 27 Mar 2007 19:36:42 GMT", std::nullopt},
      {"garbage", "garbage", nullptr, S3Code::AccessDenied},
      {"missing", nullptr, nullptr, S3Code::AccessDenied},
      {"pre-1970", "19691231T235959Z", nullptr, S3Code::AccessDenied},
      {"skewed", "20130524T000000Z", nullptr, S3Code::RequestTimeTooSkewed},
  };
  for (const Case& c : kCases) {
    http::Headers headers;
    if (c.amzDate) headers.add("X-Amz-Date", c.amzDate);
    if (c.date) headers.add("Date", c.date);
    auto t = establishRequestTime(headers, now);
    if (!c.error) {
      ASSERT_TRUE(t.has_value()) << c.name;
      EXPECT_EQ(t->instant.time_since_epoch().count(), kMarch2007) << c.name;
    } else {
      ASSERT_FALSE(t.has_value()) << c.name;
      EXPECT_EQ(t.error().code, *c.error) << c.name;
    }
  }
}

TEST(RequestTime, FormatsRfc1123InGmtFromTheInstant) {
  const std::pair<const char*, const char*> kCases[] = {
      {"Tue, 27 Mar 2007 19:36:42 GMT", "Tue, 27 Mar 2007 19:36:42 GMT"},
      {"Tue, 27 Mar 2007 21:36:42 +0200", "Tue, 27 Mar 2007 19:36:42 GMT"},
      {"20130524T000000Z", "Fri, 24 May 2013 00:00:00 GMT"},
      {"Sat, 01 Jan 2000 00:30:00 +0100", "Fri, 31 Dec 1999 23:30:00 GMT"},
  };
  for (const auto& [text, formatted] : kCases) {
    auto t = parseRequestTime(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(formatRfc1123(*t), formatted) << text;
  }
}

}  // namespace
}  // namespace varnoke::s3::auth
