// Cookies: reading one by name from the request's Cookie headers, and the Set-Cookie line
// of a reply.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace varnoke::http {

// The value of the first cookie called `name` in the Cookie headers (pairs separated by
// ";", surrounding blanks and one pair of double quotes around the value removed); nothing
// when no such cookie is sent.
std::optional<std::string> findCookie(const Headers& headers, std::string_view name);

struct SetCookie {
  std::string name;
  std::string value;
  std::string path = "/";
  // Seconds the browser keeps the cookie. Negative: drop it now (Max-Age=0 and an Expires
  // of 1970-01-01 00:00:01 UTC). Unset: a session cookie.
  std::optional<int64_t> maxAge;
  // The time of writing, from which Expires is computed for a positive maxAge.
  std::time_t now = 0;
  bool httpOnly = false;
  std::string sameSite;  // "Lax", "Strict", "None" or empty (not sent)
};

// The Set-Cookie header value: name=value; Path; Expires; Max-Age; HttpOnly; SameSite.
std::string formatSetCookie(const SetCookie& cookie);

}  // namespace varnoke::http
