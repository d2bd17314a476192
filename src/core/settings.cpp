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
  const ListenAddress listen = parseListenAddress(s.listenAddress);
  s.listenHost = listen.host;
  s.listenPort = listen.port;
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

ListenAddress parseListenAddress(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    // A bracketed IPv6 address holds colons of its own; the port follows the "]".
    const size_t close = text.find(']');
    if (close != std::string_view::npos) {
      host = text.substr(1, close - 1);
      std::string_view rest = text.substr(close + 1);
      if (!rest.starts_with(':')) return {std::string(host), kDefaultListenPort};
      port = rest.substr(1);
      return {std::string(host), static_cast<unsigned short>(std::atoi(std::string(port).c_str()))};
    }
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), kDefaultListenPort};
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  return {std::string(host), static_cast<unsigned short>(std::atoi(std::string(port).c_str()))};
}

const Settings& settings() {
  static const Settings s = readSettings();
  return s;
}

}  // namespace varnoke
