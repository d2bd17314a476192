/*
 * Encodes and decodes the signed session cookie: serialize turns the present values into a JSON
 * object, encodeSessionCookie wraps it with the time and a MAC from macOf, and decodeSessionCookie
 * checks the length, splits the value and verifies the MAC before it reads the time or parses
 * anything; deserialize then keeps only fields of the expected JSON type.
 */
#include "panel/session_cookie.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "core/crypto.h"

namespace varnoke::panel {
namespace {

// The MAC covers the cookie's name too, so a value signed for another cookie under the same
// key does not pass as a session.
std::string macOf(std::string_view key, std::string_view time, std::string_view encoded) {
  std::string signedText;
  // The two extra bytes are the two "|" separators.
  signedText.reserve(kSessionCookieName.size() + time.size() + encoded.size() + 2);
  signedText.append(kSessionCookieName).append("|").append(time).append("|").append(encoded);
  return hmacSha256(key, signedText);
}

std::string serialize(const SessionValues& values) {
  nlohmann::json object = nlohmann::json::object();
  // Absent values are left out of the JSON, so they decode back as absent: values with only user
  // "u1" serialize to {"user":"u1"}.
  if (values.authenticated) object["authenticated"] = *values.authenticated;
  if (values.user) object["user"] = *values.user;
  if (values.bucket) object["bucket"] = *values.bucket;
  if (values.accessKey) object["access_key"] = *values.accessKey;
  // Invalid UTF-8 in a value (a user name is outside input) becomes U+FFFD instead of
  // failing the whole encoding.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SessionValues> deserialize(std::string_view text) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so yields
  // nothing.
  nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  SessionValues values;
  // A field of the wrong type is dropped instead of refusing the cookie: "user":5 leaves user
  // absent.
  if (auto it = object.find("authenticated"); it != object.end() && it->is_boolean())
    values.authenticated = it->get<bool>();
  if (auto it = object.find("user"); it != object.end() && it->is_string())
    values.user = it->get<std::string>();
  if (auto it = object.find("bucket"); it != object.end() && it->is_string())
    values.bucket = it->get<std::string>();
  if (auto it = object.find("access_key"); it != object.end() && it->is_string())
    values.accessKey = it->get<std::string>();
  return values;
}

}  // namespace

std::optional<std::string> encodeSessionCookie(const SessionValues& values, std::string_view key,
                                               int64_t now) {
  const std::string encoded = base64UrlEncode(serialize(values));
  const std::string time = std::to_string(now);
  const std::string cookie =
      base64UrlEncode(time + "|" + encoded + "|" + macOf(key, time, encoded));
  // The limit is checked on the final Base64 value, the same length decodeSessionCookie refuses.
  if (cookie.size() > kMaxSessionCookieLength) return std::nullopt;
  return cookie;
}

std::optional<SessionValues> decodeSessionCookie(std::string_view cookie, std::string_view key,
                                                 int64_t now) {
  // Checked before decoding, so an oversized cookie costs no Base64 work.
  if (cookie.size() > kMaxSessionCookieLength) return std::nullopt;
  const std::optional<std::string> raw = base64UrlDecode(cookie);
  if (!raw) return std::nullopt;
  // T and E hold no "|"; the MAC is raw bytes and may, so it is everything after the second.
  const std::string_view whole(*raw);
  const size_t first = whole.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  // For the raw value "100|abc|M…", first is 3 and second is 7, giving time "100", encoded "abc"
  // and the MAC from index 8 to the end.
  const size_t second = whole.find('|', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view time = whole.substr(0, first);
  const std::string_view encoded = whole.substr(first + 1, second - first - 1);
  const std::string_view mac = whole.substr(second + 1);
  // The MAC is checked first, so unsigned input never reaches from_chars or the JSON parser.
  if (!constantTimeEquals(mac, macOf(key, time, encoded))) return std::nullopt;

  int64_t written = 0;
  auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), written);
  // end must reach the end of T, so "12x" is refused, and an empty T is refused as well.
  if (time.empty() || ec != std::errc() || end != time.data() + time.size()) return std::nullopt;
  // Only an old time is refused: with now at 1000, any T of at least 1000 - 2592000 passes,
  // including a T later than now.
  if (written < now - kSessionMaxAgeSeconds) return std::nullopt;

  const std::optional<std::string> serialized = base64UrlDecode(encoded);
  if (!serialized) return std::nullopt;
  return deserialize(*serialized);
}

}  // namespace varnoke::panel
