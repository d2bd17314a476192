#include "core/settings.h"

#include <cstdlib>
#include <string_view>

#include "core/decimal_text.h"

namespace varnoke {
namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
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
  if (const char* stall = std::getenv("VARNOKE_REMOTE_STALL_SECONDS"); stall && *stall) {
    // Out-of-range or malformed values keep the default rather than disabling the guard.
    if (auto secs = parseDecimalInt64(stall); secs && *secs >= 1 && *secs <= 3600)
      s.remoteStallTimeout = std::chrono::seconds(*secs);
  }
  if (const char* allow = std::getenv("VARNOKE_REMOTE_ALLOW_PRIVATE"))
    s.remoteAllowPrivate = std::string_view(allow) == "1";
  return s;
}

}  // namespace

const Settings& settings() {
  static const Settings s = readSettings();
  return s;
}

}  // namespace varnoke
