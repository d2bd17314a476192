/*
 * Builds the process settings once from environment variables. readSettings starts from the
 * defaults in Settings and overrides each field whose variable is set and non-empty and, for
 * numbers, lies within its range. parseListenAddress splits the listen address into host and port,
 * and that port also goes into the default instance name. settings() keeps the result in a
 * function-local static.
 */
#include "core/settings.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "core/decimal_text.h"

namespace varnoke {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An empty value counts as unset and takes the fallback.
  return (v && *v) ? std::string(v) : std::string(fallback);
}

// The decimal value of `name` when it is set and within [min, max]; nothing otherwise.
std::optional<int64_t> envInteger(const char* name, int64_t min, int64_t max) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  auto value = parseDecimalInt64(text);
  // A value outside [min, max] is dropped rather than clamped, so the caller keeps its default.
  if (!value || *value < min || *value > max) return std::nullopt;
  return *value;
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
  if (const char* url = std::getenv("VARNOKE_DATABASE_URL"); url && *url) s.databaseUrl = url;
  s.instanceId = envOr("VARNOKE_INSTANCE_ID", "");
  if (s.instanceId.empty()) {
    char host[256] = {};
    // gethostname is given one byte less than the buffer, so the zeroed last byte always ends the
    // string. A failed or empty result becomes "localhost"; host srv1 with port 4032 gives
    // "srv1:4032".
    if (::gethostname(host, sizeof host - 1) != 0 || !*host) std::strcpy(host, "localhost");
    s.instanceId = std::string(host) + ":" + std::to_string(s.listenPort);
  }
  if (const char* uids = std::getenv("VARNOKE_TRUSTED_PROXY_UIDS"); uids && *uids)
    s.trustedProxyUids = uids;
  if (const char* allow = std::getenv("VARNOKE_REMOTE_ALLOW_PRIVATE"))
    s.remoteAllowPrivate = std::string_view(allow) == "1";
  if (auto secs = envInteger("VARNOKE_REMOTE_STALL_SECONDS", 1, 3600))
    s.remoteStallTimeout = std::chrono::seconds(*secs);
  if (auto secs = envInteger("VARNOKE_BODY_IDLE_SECONDS", 1, 3600))
    s.bodyIdleTimeout = std::chrono::seconds(*secs);
  if (auto secs = envInteger("VARNOKE_BODY_READ_SECONDS", 1, 3600))
    s.bodyReadTimeout = std::chrono::seconds(*secs);
  // The ranges bound each product: the widest, 2^30 MiB for the keep-free space, is 2^50 bytes,
  // well inside uint64_t.
  if (auto mib = envInteger("VARNOKE_MAX_UPLOAD_MIB", 1, 1 << 20))
    s.maxUploadBytes = static_cast<uint64_t>(*mib) * kMiB;
  if (auto mib = envInteger("VARNOKE_TEMP_KEEP_FREE_MIB", 0, int64_t{1} << 30))
    s.tempKeepFreeBytes = static_cast<uint64_t>(*mib) * kMiB;
  if (auto percent = envInteger("VARNOKE_TEMP_KEEP_FREE_PERCENT", 0, 100))
    s.tempKeepFreePercent = static_cast<unsigned>(*percent);
  if (auto mib = envInteger("VARNOKE_THUMBNAIL_MEMORY_MIB", 16, 65536))
    s.thumbnailMemoryBytes = static_cast<uint64_t>(*mib) * kMiB;
  if (const char* level = std::getenv("VARNOKE_LOG_LEVEL"); level && *level) {
    // An unrecognised level name leaves the default level.
    if (auto parsed = slog::parseLevel(level)) s.logLevel = *parsed;
  }
  if (auto mib = envInteger("VARNOKE_THUMBNAIL_CACHE_MIB", 0, 1 << 20))
    s.thumbnailCacheBytes = static_cast<uint64_t>(*mib) * kMiB;
  if (auto secs = envInteger("VARNOKE_CONFIG_RELOAD_SECONDS", 1, 3600))
    s.configReloadInterval = std::chrono::seconds(*secs);
  if (auto secs = envInteger("VARNOKE_HEAD_DEADLINE_SECONDS", 1, 3600))
    s.headDeadline = std::chrono::seconds(*secs);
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
      // For example, "[::1]:8080" gives host "::1" and port 8080, while "[::1]" with nothing after
      // the bracket takes the default port. Text with no closing bracket falls through to the
      // plain split below.
      if (!rest.starts_with(':')) return {std::string(host), kDefaultListenPort};
      port = rest.substr(1);
      return {std::string(host), static_cast<unsigned short>(std::atoi(std::string(port).c_str()))};
    }
  }
  // The last colon separates host from port, so "localhost" without any colon gets
  // kDefaultListenPort.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), kDefaultListenPort};
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  return {std::string(host), static_cast<unsigned short>(std::atoi(std::string(port).c_str()))};
}

const Settings& settings() {
  // C++ initialises this static once even when several threads make the first call; changes to the
  // environment after that are not seen.
  static const Settings s = readSettings();
  return s;
}

}  // namespace varnoke
