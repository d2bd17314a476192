// Notifications to the hosting panel: small JSON messages posted to its internal endpoint
// (logins, failed logins, buckets and files created or deleted through the S3 API).
// Fire-and-forget: one attempt each, failures only logged, callers never wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/failed_login_notices.h"

namespace varnoke {

// Queues the notification {"message", "notify_type", "username"} for the endpoint
// settings().notifyUrl and returns at once. A failed delivery logs
// "[NOTIFY] Error sending internal notification: <text>" once.
void sendInternalNotification(std::string user, std::string message, std::string kind);

// Queues a failed login's notification in its own lane, coalesced per source and minute
// (core/failed_login_notices.h): however many fail, they never take the place of another
// notification.
void sendFailedLoginNotification(FailedLoginNotice notice);

// The encoded notification: {"message":...,"notify_type":...,"username":...} in that order,
// HTML-safe, no trailing newline.
std::string notificationJson(std::string_view user, std::string_view message,
                             std::string_view kind);

// Delivers encoded notifications with a few worker threads, each reusing one HTTP client
// handle. Each notification is POSTed once with Content-Type application/json; connecting
// gives up after 30 s, the request has no overall time-out, and the reply is not looked at.
// Beyond `queueCap` waiting notifications, new ones are dropped with a log line.
//
// Failed logins go through a lane of their own: coalesced per source and minute, queued
// apart (at most kFailedLoginLaneCap waiting, beyond which they are dropped with a log
// line), and delivered only when no other notification waits. Their summaries are sent when
// their minute ends, or when the sender stops.
class NotificationSender {
 public:
  using LogFn = std::function<void(std::string_view)>;

  // `log` receives the failure lines (default: the service log).
  explicit NotificationSender(std::string url, size_t workers = 4, size_t queueCap = 10000,
                              LogFn log = {});
  // Delivers what is queued, then stops the workers.
  ~NotificationSender();
  NotificationSender(const NotificationSender&) = delete;
  NotificationSender& operator=(const NotificationSender&) = delete;

  static constexpr size_t kFailedLoginLaneCap = 256;

  // Queues one encoded notification; never blocks on the network.
  void send(std::string body);
  // Counts one failed login and queues what is to be sent for it now, if anything.
  void sendFailedLogin(const FailedLoginNotice& notice);

 private:
  void work();
  // Moves the failed-login summaries that are due into their lane. Caller holds mutex_.
  void queueDueSummaries(FailedLoginCoalescer::Clock::time_point now);
  void queueFailedLogin(std::string body);

  std::string url_;
  size_t queueCap_;
  LogFn log_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::deque<std::string> failedLogins_;  // the failed-login lane
  FailedLoginCoalescer coalescer_;
  size_t idleWorkers_ = 0;  // workers waiting on ready_
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace varnoke
