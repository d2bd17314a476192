// The session cookie "varnoke-s3-session": the panel's whole login state, signed (not
// encrypted) with HMAC-SHA256 so that the browser can read but not change it. The value is
// URL-safe Base64 (with padding) of T|E|M: T the time of writing in Unix seconds, E the
// URL-safe Base64 of the serialized session values, M the raw HMAC-SHA256 of name|T|E.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnoke::panel {

inline constexpr std::string_view kSessionCookieName = "varnoke-s3-session";
// How long a browser keeps the cookie, and the age beyond which the service refuses it.
inline constexpr int64_t kSessionMaxAgeSeconds = 30 * 24 * 60 * 60;
// The longest cookie value written or accepted.
inline constexpr size_t kMaxSessionCookieLength = 4096;

// The values a session carries. Each is absent until a handler sets it; a handler that sets
// some leaves the others as the incoming cookie had them.
struct SessionValues {
  std::optional<bool> authenticated;
  std::optional<std::string> user;
  std::optional<std::string> bucket;  // not empty: the login is tied to this bucket
  // With a bucket: the access key of the key pair the login was made with. The login lasts
  // only while the bucket still has that pair (renewing the keys ends it).
  std::optional<std::string> accessKey;

  bool operator==(const SessionValues&) const = default;
};

// The cookie value for `values`, written at `now` (Unix seconds) and signed with `key`;
// nothing when it would be longer than kMaxSessionCookieLength.
std::optional<std::string> encodeSessionCookie(const SessionValues& values, std::string_view key,
                                               int64_t now);

// The values of a cookie, or nothing when the cookie is longer than
// kMaxSessionCookieLength, is not URL-safe Base64, does not split into T|E|M, carries a MAC
// that does not match (compared in constant time), a T that is not a decimal number or one
// older than kSessionMaxAgeSeconds at `now`, or values that do not parse. Why a cookie was
// refused is deliberately not told.
std::optional<SessionValues> decodeSessionCookie(std::string_view cookie, std::string_view key,
                                                 int64_t now);

}  // namespace varnoke::panel
