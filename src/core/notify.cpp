#include "core/notify.h"

#include <curl/curl.h>

#include "core/curl_handles.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/settings.h"

namespace varnoke {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr std::string_view kErrorPrefix = "[NOTIFY] Error sending internal notification: ";

// The reply is not wanted: stop the transfer as soon as body bytes arrive (the connection is
// then closed instead of reused), so a reply body that never ends cannot hold a worker.
size_t stopAtBody(char* /*data*/, size_t size, size_t count, void* userdata) {
  if (size * count > 0) *static_cast<bool*>(userdata) = true;
  return 0;
}

}  // namespace

std::string notificationJson(std::string_view user, std::string_view message,
                             std::string_view kind) {
  std::string out = "{\"message\":";
  appendJsonString(out, message);
  out.append(",\"notify_type\":");
  appendJsonString(out, kind);
  out.append(",\"username\":");
  appendJsonString(out, user);
  out.push_back('}');
  return out;
}

NotificationSender::NotificationSender(std::string url, size_t workers, size_t queueCap, LogFn log)
    : url_(std::move(url)), queueCap_(queueCap), log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view line) { logLine(line); };
  ensureCurlInitialized();
  if (workers == 0) workers = 1;
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

NotificationSender::~NotificationSender() {
  {
    std::lock_guard lock(mutex_);
    for (std::string& summary : coalescer_.takeAll()) queueFailedLogin(std::move(summary));
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void NotificationSender::send(std::string body) {
  bool queued = false;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() < queueCap_) {
      queue_.push_back(std::move(body));
      queued = true;
      // A busy worker looks at the queue again before it sleeps; only a sleeping one needs
      // a wake-up.
      wake = idleWorkers_ > 0;
    }
  }
  if (!queued) {
    log_(std::string(kErrorPrefix) + "too many notifications waiting; this one is dropped");
    return;
  }
  // Woken after the lock is let go, so the worker does not wake only to block on it.
  if (wake) ready_.notify_one();
}

void NotificationSender::queueFailedLogin(std::string body) {
  if (failedLogins_.size() < kFailedLoginLaneCap) {
    failedLogins_.push_back(std::move(body));
    return;
  }
  log_(std::string(kErrorPrefix) +
       "too many failed-login notifications waiting; this one is dropped");
}

void NotificationSender::queueDueSummaries(FailedLoginCoalescer::Clock::time_point now) {
  for (std::string& summary : coalescer_.takeDue(now)) queueFailedLogin(std::move(summary));
}

void NotificationSender::sendFailedLogin(const FailedLoginNotice& notice) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = FailedLoginCoalescer::Clock::now();
    queueDueSummaries(now);
    if (auto body = coalescer_.add(notice, now)) queueFailedLogin(std::move(*body));
    // A sleeping worker either has something to send now or a new minute to wait for.
    wake = idleWorkers_ > 0;
  }
  if (wake) ready_.notify_one();
}

void NotificationSender::work() {
  CurlPtr curl(curl_easy_init());
  CurlListPtr headers;
  {
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    if (list) list = curl_slist_append(list, "Expect:");
    headers.reset(list);
  }
  char errorText[CURL_ERROR_SIZE];
  for (;;) {
    std::string body;
    {
      std::unique_lock lock(mutex_);
      ++idleWorkers_;
      for (;;) {
        queueDueSummaries(FailedLoginCoalescer::Clock::now());
        if (stopping_ || !queue_.empty() || !failedLogins_.empty()) break;
        // Sleeps until there is work, or until the next failed-login minute ends.
        if (auto due = coalescer_.nextDue()) {
          ready_.wait_until(lock, *due);
        } else {
          ready_.wait(lock);
        }
      }
      --idleWorkers_;
      // Every other notification goes before the failed logins.
      std::deque<std::string>& lane = !queue_.empty() ? queue_ : failedLogins_;
      if (lane.empty()) return;
      body = std::move(lane.front());
      lane.pop_front();
    }
    if (!curl || !headers) {
      log_(std::string(kErrorPrefix) + "cannot create an HTTP client");
      continue;
    }
    bool replyBodyStarted = false;
    errorText[0] = '\0';
    CURL* h = curl.get();
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &stopAtBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &replyBodyStarted);
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && replyBodyStarted)) continue;
    std::string text = errorText[0] ? std::string(errorText) : curl_easy_strerror(rc);
    log_(std::string(kErrorPrefix) + text);
  }
}

namespace {

// Started on first use and kept for the life of the process (never destroyed, so no worker
// is joined while the process exits).
NotificationSender& processSender() {
  static NotificationSender* sender = new NotificationSender(settings().notifyUrl);
  return *sender;
}

}  // namespace

void sendInternalNotification(std::string user, std::string message, std::string kind) {
  processSender().send(notificationJson(user, message, kind));
}

void sendFailedLoginNotification(FailedLoginNotice notice) {
  processSender().sendFailedLogin(notice);
}

}  // namespace varnoke
