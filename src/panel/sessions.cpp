/*
 * Keeps the signing key and the trusted-proxy policy in one static SessionState filled by
 * initSessions, and reads and writes the session cookie with them; getSession and saveSession rely
 * on that key being set.
 */
#include "panel/sessions.h"

#include <ctime>
#include <string>

#include "core/settings.h"
#include "http/cookies.h"
#include "panel/session_key.h"

namespace varnoke::panel {
namespace {

// Written once by initSessions before the listener opens; only read afterwards.
struct SessionState {
  std::string key;
  TrustedProxyPolicy policy;
};

SessionState& state() {
  static SessionState s;
  return s;
}

}  // namespace

Status initSessions() {
  auto key = loadSessionKey(settings().sessionKey, settings().configDir);
  if (!key) return fail("session key: " + key.error().message);
  auto policy = loadTrustedProxyPolicy(settings().trustedProxyUids);
  if (!policy) return std::unexpected(policy.error());
  // Both are loaded before either is stored, so a failure leaves the state unchanged.
  state().key = std::move(*key);
  state().policy = std::move(*policy);
  return {};
}

const TrustedProxyPolicy& trustedProxyPolicy() { return state().policy; }

SessionValues getSession(const http::Request& request) {
  auto cookie = http::findCookie(request.headers, kSessionCookieName);
  // With an empty key (initSessions not run or failed), every request gets empty values, as if
  // logged out.
  if (!cookie || state().key.empty()) return {};
  auto values = decodeSessionCookie(*cookie, state().key, std::time(nullptr));
  return values ? *values : SessionValues{};
}

void saveSession(http::ResponseWriter& response, const SessionValues& values, bool expire) {
  // Without a key no cookie is written at all.
  if (state().key.empty()) return;
  const std::time_t now = std::time(nullptr);
  auto value = encodeSessionCookie(values, state().key, now);
  if (!value) return;
  http::SetCookie cookie;
  cookie.name = std::string(kSessionCookieName);
  cookie.value = std::move(*value);
  // Even an expiring cookie carries signed values; with expire, maxAge is -1 instead of the 30-day
  // age.
  cookie.maxAge = expire ? -1 : kSessionMaxAgeSeconds;
  cookie.now = now;
  cookie.httpOnly = true;
  cookie.sameSite = "Lax";
  response.headers().add("Set-Cookie", http::formatSetCookie(cookie));
}

}  // namespace varnoke::panel
