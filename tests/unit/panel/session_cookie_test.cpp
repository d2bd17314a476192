/*
 * Checks the signed session cookie. Values encode to URL-safe Base64 and decode back unchanged,
 * while malformed, altered, foreign-key, expired or oversized cookies decode to nothing. handMade
 * builds cookies from raw parts, so layouts the encoder never writes can be fed in.
 */
#include "panel/session_cookie.h"

#include <string>

#include <gtest/gtest.h>

#include "core/crypto.h"

namespace varnoke::panel {
namespace {

constexpr std::string_view kKey = "0123456789abcdef01234";
// A fixed clock keeps the expiry checks exact to the second.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kDay = 24 * 60 * 60;

// A cookie assembled by hand from its parts, signed with kKey over name|T|E.
std::string handMade(std::string_view time, std::string_view encoded) {
  const std::string mac = hmacSha256(
      kKey, std::string(kSessionCookieName) + "|" + std::string(time) + "|" + std::string(encoded));
  // The cookie name is signed but not carried: the body is time|values|mac, encoded as one
  // Base64url string.
  return base64UrlEncode(std::string(time) + "|" + std::string(encoded) + "|" + mac);
}

TEST(SessionCookie, RoundTripsValuesAndKeepsAbsentOnesAbsent) {
  const SessionValues kValues[] = {
      {true, "alice", "photos", "s3aaaaaaaaaaaaaaaaaaaa"},
      {true, "bob", std::nullopt, std::nullopt},
      {false, "", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {true, "名前 <b>\"'|", "a|b", "k|\""},
  };
  for (const SessionValues& v : kValues) {
    auto cookie = encodeSessionCookie(v, kKey, kNow);
    // Every value set encodes, including absent fields, non-ASCII text, quotes and '|' inside
    // values.
    ASSERT_TRUE(cookie);
    // Only the Base64url alphabet and '=' may appear, so the cookie needs no quoting in a header.
    EXPECT_EQ(cookie->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos);
    EXPECT_EQ(decodeSessionCookie(*cookie, kKey, kNow), v) << *cookie;
  }
  // Raw MACs hold "|" now and then; the split must not depend on it.
  for (int64_t t = kNow; t < kNow + 300; ++t) {
    auto cookie = encodeSessionCookie(kValues[0], kKey, t);
    ASSERT_TRUE(cookie);
    EXPECT_EQ(decodeSessionCookie(*cookie, kKey, t), kValues[0]) << t;
  }
}

TEST(SessionCookie, RefusesEveryMalformedOrForeignCookie) {
  const SessionValues alice{true, "alice", std::nullopt, std::nullopt};
  const std::string good = *encodeSessionCookie(alice, kKey, kNow);
  const std::string encodedAlice = base64UrlEncode(R"({"authenticated":true,"user":"alice"})");
  std::string tampered = *base64UrlDecode(good);
  // Flips the low bit of the second byte after the first separator. This alters the encoded values
  // while leaving the MAC as it was.
  tampered[tampered.find('|') + 2] ^= 1;

  struct Case {
    const char* name;
    std::string cookie;
    int64_t now;
  };
  // The rows walk through size, Base64url form, the three-part layout, a numeric time, the
  // signature, and finally values that must be Base64url JSON holding an object.
  const Case kCases[] = {
      {"empty", "", kNow},
      {"tampered values", base64UrlEncode(tampered), kNow},
      {"other key", *encodeSessionCookie(alice, "another key", kNow), kNow},
      {"31 days old", good, kNow + 31 * kDay},
      {"one second past 30 days", good, kNow + 30 * kDay + 1},
      {"oversized", std::string(kMaxSessionCookieLength + 4, 'A'), kNow},
      {"bad Base64", good.substr(0, good.size() - 1), kNow},
      {"standard alphabet", "+/+/", kNow},
      {"two parts", base64UrlEncode(std::to_string(kNow) + "|" + encodedAlice), kNow},
      {"no separator", base64UrlEncode("plain text"), kNow},
      {"time not a number", handMade("17x0000000", encodedAlice), kNow},
      {"empty time", handMade("", encodedAlice), kNow},
      {"values not Base64", handMade(std::to_string(kNow), "e30"), kNow},
      {"values not an object", handMade(std::to_string(kNow), base64UrlEncode("[1]")), kNow},
      {"values not JSON", handMade(std::to_string(kNow), base64UrlEncode("{")), kNow},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(decodeSessionCookie(c.cookie, kKey, c.now), std::nullopt) << c.name;

  // The 30-day limit is inclusive: a cookie exactly 30 days old still decodes, one second more
  // does not.
  EXPECT_EQ(decodeSessionCookie(good, kKey, kNow + 30 * kDay), alice) << "exactly 30 days";
  EXPECT_EQ(decodeSessionCookie(handMade(std::to_string(kNow), encodedAlice), kKey, kNow), alice)
      << "the hand-made form is the real one";
}

TEST(SessionCookie, WrongTypesReadAsAbsentAndHugeValuesAreNotWritten) {
  auto cookie = handMade(std::to_string(kNow),
                         base64UrlEncode(R"({"authenticated":"true","user":7,"bucket":"b",)"
                                         R"("access_key":1})"));
  // A field of the wrong JSON type reads as absent instead of failing the whole cookie, so only
  // the string bucket survives.
  EXPECT_EQ(decodeSessionCookie(cookie, kKey, kNow),
            (SessionValues{std::nullopt, std::nullopt, "b", std::nullopt}));
  // A 4000-byte user makes encoding return nullopt instead of a cookie.
  EXPECT_EQ(
      encodeSessionCookie({true, std::string(4000, 'u'), std::nullopt, std::nullopt}, kKey, kNow),
      std::nullopt);
}

}  // namespace
}  // namespace varnoke::panel
