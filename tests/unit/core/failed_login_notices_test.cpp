/*
 * Drives FailedLoginCoalescer with explicit time points. add returns an encoded notification for
 * the first attempt of a window and nothing for later attempts, and nextDue, takeDue and takeAll
 * hand back summaries of what was held back. Windows are kept apart by source and title, and
 * sources beyond the coalescer's bound share one count.
 */
#include "core/failed_login_notices.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varnoke {
namespace {

using Clock = FailedLoginCoalescer::Clock;
using std::chrono::seconds;

// The fifth member is the full text sent when a notice goes out at once; summaries start from the
// title alone, as the expected strings show.
FailedLoginNotice notice(std::string source, std::string title = "🚫 *Failed*") {
  return {"root", "login_s3", title, source, title + "\ndetails of " + source};
}

std::string messageOf(const std::string& encoded) {
  const auto json = nlohmann::json::parse(encoded);
  EXPECT_EQ(json["username"], "root");
  EXPECT_EQ(json["notify_type"], "login_s3");
  return json["message"];
}

std::vector<std::string> messagesOf(const std::vector<std::string>& encoded) {
  std::vector<std::string> out;
  for (const std::string& e : encoded) out.push_back(messageOf(e));
  return out;
}

TEST(FailedLoginCoalescer, FirstOfAMinuteAtOnceTheRestInOneSummary) {
  FailedLoginCoalescer coalescer;
  const Clock::time_point t0 = Clock::now();
  auto first = coalescer.add(notice("10.0.0.1"), t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(messageOf(*first), "🚫 *Failed*\ndetails of 10.0.0.1");
  for (int i = 1; i <= 500; ++i) EXPECT_FALSE(coalescer.add(notice("10.0.0.1"), t0 + seconds(1)));
  // Another source, and the same source under another title, are told apart.
  EXPECT_TRUE(coalescer.add(notice("10.0.0.2"), t0 + seconds(2)));
  EXPECT_TRUE(coalescer.add(notice("10.0.0.1", "🚫 *SSO*"), t0 + seconds(2)));
  // The earliest open window began at t0, so it is due one window later; the two windows opened at
  // two seconds are due later.
  EXPECT_EQ(coalescer.nextDue(), t0 + FailedLoginCoalescer::kWindow);

  EXPECT_TRUE(coalescer.takeDue(t0 + seconds(59)).empty());
  // At 60 seconds only the first window is due, and its 500 held-back attempts become one summary
  // naming the source.
  EXPECT_EQ(messagesOf(coalescer.takeDue(t0 + seconds(60))),
            std::vector<std::string>{
                "🚫 *Failed*\n🔁 `500` more failed attempts within a minute\n🌐 IP: `10.0.0.1`"});
  // Windows with nothing beyond their first close without a summary.
  EXPECT_TRUE(coalescer.takeDue(t0 + seconds(62)).empty());
  EXPECT_FALSE(coalescer.nextDue());
  // A new minute begins with an immediate notification again.
  EXPECT_TRUE(coalescer.add(notice("10.0.0.1"), t0 + seconds(70)));
}

TEST(FailedLoginCoalescer, AWindowThatEndedKeepsItsCountWhenItsSourceComesBack) {
  FailedLoginCoalescer coalescer;
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(coalescer.add(notice("a"), t0));
  EXPECT_FALSE(coalescer.add(notice("a"), t0 + seconds(10)));
  EXPECT_FALSE(coalescer.add(notice("a"), t0 + seconds(20)));
  // The minute ended before anyone took its summary.
  EXPECT_TRUE(coalescer.add(notice("a"), t0 + seconds(65)));
  // min() marks the ended window's summary as already overdue. The window opened at 65 seconds
  // holds only its first attempt, so exactly one summary comes back.
  EXPECT_EQ(coalescer.nextDue(), Clock::time_point::min());
  EXPECT_EQ(messagesOf(coalescer.takeDue(t0 + seconds(66))),
            std::vector<std::string>{
                "🚫 *Failed*\n🔁 `2` more failed attempts within a minute\n🌐 IP: `a`"});
}

TEST(FailedLoginCoalescer, SourcesBeyondTheBoundShareOneCount) {
  FailedLoginCoalescer coalescer(3);
  const Clock::time_point t0 = Clock::now();
  int immediate = 0;
  for (int i = 0; i < 1000; ++i) {
    if (coalescer.add(notice("203.0.113." + std::to_string(i)), t0)) ++immediate;
  }
  // With a bound of 3, only the first three sources go out at once, and the other 997 are counted
  // together. The three tracked sources had nothing beyond their first attempt, so they get no
  // summaries of their own.
  EXPECT_EQ(immediate, 3);
  EXPECT_EQ(messagesOf(coalescer.takeAll()),
            std::vector<std::string>{"🚫 *Failed*\n🔁 `997` failed attempts within a minute from "
                                     "more than 3 addresses"});
}

}  // namespace
}  // namespace varnoke
