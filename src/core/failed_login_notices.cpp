/*
 * Coalesces failed-login notices into one-minute windows keyed by title and source. add sends the
 * first notice of a window at once and only counts the later ones; a window that has ended is
 * restarted by the next notice, which queues the old window's summary in ready_. Once maxSources_
 * named windows are open, new sources are counted in one shared window keyed by the title alone.
 * takeDue and takeAll both go through take, which hands over ready_ and closes the ended windows,
 * or all of them, with a summary for each that counted anything. nextDue tells the caller when
 * takeDue next has work.
 */
#include "core/failed_login_notices.h"

#include <fmt/format.h>

#include "core/notify.h"

namespace varnoke {

std::optional<std::string> FailedLoginCoalescer::add(const FailedLoginNotice& notice,
                                                     Clock::time_point now) {
  // A window that started at t has ended at t + 60 s exactly.
  auto ended = [&](const Window& window) { return now - window.started >= kWindow; };
  // A window that ended but was not taken yet keeps its count for the summary.
  auto restart = [&](Window& window) {
    if (window.unsent > 0) ready_.push_back(summaryOf(window, maxSources_));
    window.started = now;
    window.unsent = 0;
  };
  auto found = windows_.find(notice.title + '\n' + notice.source);
  if (found != windows_.end()) {
    if (!ended(found->second)) {
      ++found->second.unsent;
      return std::nullopt;
    }
    restart(found->second);
    // The restarted window sends this notice in full and counts again from zero.
    return notificationJson(notice.user, notice.message, notice.kind);
  }
  // sourceWindows_ drops only when take closes a window, so with the default bound of 64 a 65th
  // source goes to the shared count while 64 named windows are still open.
  if (sourceWindows_ >= maxSources_) {
    // Too many sources at once: counted together, told in one summary. Its key cannot be a
    // named source's, which always holds the "\n" after the title.
    auto [shared, made] = windows_.try_emplace(
        notice.title, Window{now, notice.user, notice.kind, notice.title, "", 0});
    // An ended shared window is restarted, queueing its old count, and then counts this notice;
    // the shared window never sends a notice of its own.
    if (!made && ended(shared->second)) restart(shared->second);
    ++shared->second.unsent;
    return std::nullopt;
  }
  // The window starts at unsent 0 because this first notice is sent now rather than summarised.
  windows_.emplace(notice.title + '\n' + notice.source,
                   Window{now, notice.user, notice.kind, notice.title, notice.source, 0});
  ++sourceWindows_;
  return notificationJson(notice.user, notice.message, notice.kind);
}

std::string FailedLoginCoalescer::summaryOf(const Window& window, size_t maxSources) {
  const std::string message =
      window.source.empty()
          ? fmt::format("{}\n🔁 `{}` failed attempts within a minute from more than {} addresses",
                        window.title, window.unsent, maxSources)
          : fmt::format("{}\n🔁 `{}` more failed attempts within a minute\n🌐 IP: `{}`", window.title,
                        window.unsent, window.source);
  return notificationJson(window.user, message, window.kind);
}

std::vector<std::string> FailedLoginCoalescer::take(std::optional<Clock::time_point> endedBy) {
  // Clearing after the move leaves ready_ empty whatever state the move left it in.
  std::vector<std::string> out = std::move(ready_);
  ready_.clear();
  for (auto it = windows_.begin(); it != windows_.end();) {
    const Window& window = it->second;
    // With endedBy set, windows younger than kWindow stay open; without it every window is closed.
    if (endedBy && *endedBy - window.started < kWindow) {
      ++it;
      continue;
    }
    if (window.unsent > 0) out.push_back(summaryOf(window, maxSources_));
    // Only named-source windows free a place under the bound.
    if (!window.source.empty()) --sourceWindows_;
    it = windows_.erase(it);
  }
  return out;
}

std::vector<std::string> FailedLoginCoalescer::takeDue(Clock::time_point now) { return take(now); }

std::vector<std::string> FailedLoginCoalescer::takeAll() { return take(std::nullopt); }

std::optional<FailedLoginCoalescer::Clock::time_point> FailedLoginCoalescer::nextDue() const {
  std::optional<Clock::time_point> due;
  // A summary already waiting makes the earliest possible time due, so the caller takes it at
  // once.
  if (!ready_.empty()) due = Clock::time_point::min();
  for (const auto& [key, window] : windows_) {
    const Clock::time_point end = window.started + kWindow;
    if (!due || end < *due) due = end;
  }
  return due;
}

}  // namespace varnoke
