#include "core/settings.h"

#include <cstdlib>

#include "core/decimal_text.h"

namespace varnoke {
namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

// A number of seconds from the environment variable `name`, when it is set and within
// 1..3600; malformed or out-of-range values keep `fallback` rather than disabling a guard.
std::chrono::seconds secondsOr(const char* name, std::chrono::seconds fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  auto secs = parseDecimalInt64(text);
  return (secs && *secs >= 1 && *secs <= 3600) ? std::chrono::seconds(*secs) : fallback;
}

Settings readSettings() {
  Settings s;
  s.configDir = envOr("VARNOKE_CONFIG_DIR", "/home/root/varnoke/config");
  s.usersDir = envOr("VARNOKE_USERS_DIR", "/home/root/varnoke/users");
  s.listenAddress = envOr("VARNOKE_LISTEN", "127.0.0.1:4032");
  auto colon = s.listenAddress.rfind(':');
  if (colon == std::string::npos) {
    s.listenHost = s.listenAddress;
    s.listenPort = 4032;
  } else {
    s.listenHost = s.listenAddress.substr(0, colon);
    s.listenPort = static_cast<unsigned short>(std::atoi(s.listenAddress.c_str() + colon + 1));
  }
  s.notifyUrl = envOr("VARNOKE_NOTIFY_URL", "http://127.0.0.1:4050/api/internal/notify");
  if (const char* key = std::getenv("VARNOKE_SESSION_KEY"); key && *key) s.sessionKey = key;
  if (const char* uids = std::getenv("VARNOKE_TRUSTED_PROXY_UIDS"); uids && *uids)
    s.trustedProxyUids = uids;
  s.remoteStallTimeout = secondsOr("VARNOKE_REMOTE_STALL_SECONDS", s.remoteStallTimeout);
  s.configReloadInterval = secondsOr("VARNOKE_CONFIG_RELOAD_SECONDS", s.configReloadInterval);
  s.headDeadline = secondsOr("VARNOKE_HEAD_DEADLINE_SECONDS", s.headDeadline);
  return s;
}

}  // namespace

const Settings& settings() {
  static const Settings s = readSettings();
  return s;
}

}  // namespace varnoke
