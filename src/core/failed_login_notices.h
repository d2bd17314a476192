// Failed-login notifications, coalesced per source and minute, so that a flood of wrong
// logins tells the hosting panel what happened without crowding out the notifications of
// real logins and S3 changes. The first failure from a source in a minute is notified at
// once, with its own details; the others of that minute are counted, and when the minute ends
// one summary says how many there were. Sources beyond a bound in one minute (a caller can
// make up X-Forwarded-For values) share one count of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnoke {

// One failed login as its sender describes it.
struct FailedLoginNotice {
  std::string user;     // who is told: "root"
  std::string kind;     // the notification kind
  std::string title;    // the first line of the message, shared by its summary
  std::string source;   // where the attempt came from, as it is counted
  std::string message;  // the whole message for the first failure of its source
};

// Pure bookkeeping: the time comes in as an argument. Not thread-safe.
class FailedLoginCoalescer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};

  explicit FailedLoginCoalescer(size_t maxSources = 64) : maxSources_(maxSources) {}

  // Counts `notice` at `now`. Result: the encoded notification to send now (the first failure
  // of its source and title in a window), or nothing (it goes into the window's summary).
  std::optional<std::string> add(const FailedLoginNotice& notice, Clock::time_point now);

  // Encoded summaries of the windows ended by `now` that counted failures beyond their first;
  // those windows are closed.
  std::vector<std::string> takeDue(Clock::time_point now);
  // The summaries of every open window, ended or not (when the sender stops).
  std::vector<std::string> takeAll();
  // When the earliest open window ends (now or earlier when a summary is ready to be taken).
  std::optional<Clock::time_point> nextDue() const;

 private:
  struct Window {
    Clock::time_point started;
    std::string user;
    std::string kind;
    std::string title;
    std::string source;  // empty for the shared window of the sources beyond the bound
    size_t unsent = 0;   // failures counted but not notified
  };
  std::vector<std::string> take(std::optional<Clock::time_point> endedBy);
  static std::string summaryOf(const Window& window, size_t maxSources);

  const size_t maxSources_;
  // By title, "\n" and source; the shared window of the sources beyond the bound by title.
  std::map<std::string, Window> windows_;
  std::vector<std::string> ready_;  // summaries of windows that ended and began again
  size_t sourceWindows_ = 0;        // windows of named sources
};

}  // namespace varnoke
