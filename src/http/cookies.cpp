/*
 * Reads a cookie from the request's Cookie headers and writes a Set-Cookie value. Both work on
 * plain text with no escaping, so names and values are taken and emitted as they are.
 */
#include "http/cookies.h"

#include <string>

#include "http/http_date.h"

namespace varnoke::http {

// Walks every Cookie header in order, splitting each on ";". The first pair whose trimmed name
// matches exactly wins, and a pair with no "=" is passed over.
std::optional<std::string> findCookie(const Headers& headers, std::string_view name) {
  for (std::string_view line : headers.values("Cookie")) {
    while (!line.empty()) {
      const size_t end = line.find(';');
      std::string_view pair = trimWhiteSpace(line.substr(0, end));
      line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos || trimWhiteSpace(pair.substr(0, eq)) != name) continue;
      std::string_view value = trimWhiteSpace(pair.substr(eq + 1));
      // One pair of surrounding quotes goes, so a="x y" yields x y; a lone quote stays.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::string formatSetCookie(const SetCookie& cookie) {
  std::string out = cookie.name + "=" + cookie.value;
  if (!cookie.path.empty()) out += "; Path=" + cookie.path;
  if (cookie.maxAge) {
    // Zero falls to the removal branch too. Example: now 1000 and maxAge 60 give an Expires of
    // time 1060 and Max-Age=60.
    if (*cookie.maxAge > 0) {
      out += "; Expires=" + formatHttpDate(cookie.now + static_cast<std::time_t>(*cookie.maxAge));
      out += "; Max-Age=" + std::to_string(*cookie.maxAge);
    } else {
      // 1970-01-01 00:00:01: the earliest date every browser accepts as already past.
      out += "; Expires=" + formatHttpDate(1) + "; Max-Age=0";
    }
  }
  if (cookie.httpOnly) out += "; HttpOnly";
  if (!cookie.sameSite.empty()) out += "; SameSite=" + cookie.sameSite;
  return out;
}

}  // namespace varnoke::http
