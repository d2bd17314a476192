/*
 * Checks findCookie, which returns the value of the first cookie with an exactly matching,
 * case-sensitive name across all Cookie header lines. Also checks formatSetCookie, which renders a
 * SetCookie into one Set-Cookie header value.
 */
#include "http/cookies.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

TEST(Cookies, FindsTheFirstCookieOfTheName) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    std::optional<std::string> value;
  };
  // Values are split at the first '=' and keep any later ones. Surrounding blanks and quotes are
  // removed, and a bare s without '=' is passed over.
  const Case kCases[] = {
      {"none sent", {}, std::nullopt},
      {"alone", {"s=abc"}, "abc"},
      {"among others", {"a=1; s=abc; b=2"}, "abc"},
      {"first of two", {"s=one; s=two"}, "one"},
      {"second header line", {"a=1", "s=abc"}, "abc"},
      {"blanks and quotes", {"a=1;  s = \"abc=\" "}, "abc="},
      {"name is exact", {"xs=1; S=2; s2=3"}, std::nullopt},
      {"padding kept", {"s=YWJj=="}, "YWJj=="},
      {"empty value", {"s="}, ""},
      {"pair without value", {"s; s=x"}, "x"},
  };
  for (const Case& c : kCases) {
    Headers h;
    for (const char* line : c.lines) h.add("Cookie", line);
    EXPECT_EQ(findCookie(h, "s"), c.value) << c.name;
  }
}

TEST(Cookies, FormatsSetCookieLines) {
  SetCookie keep;
  keep.name = "s";
  keep.value = "v=";
  keep.maxAge = 2592000;
  keep.now = 1700000000;
  keep.httpOnly = true;
  keep.sameSite = "Lax";
  // Expires is now plus maxAge: 1700000000 + 2592000 = 1702592000 seconds.
  EXPECT_EQ(formatSetCookie(keep),
            "s=v=; Path=/; Expires=Thu, 14 Dec 2023 22:13:20 GMT; Max-Age=2592000; HttpOnly; "
            "SameSite=Lax");
  SetCookie drop = keep;
  drop.maxAge = -1;
  drop.httpOnly = false;
  drop.sameSite.clear();
  // A negative maxAge writes Max-Age=0 and an Expires one second after the epoch. Empty sameSite
  // and false httpOnly leave their attributes out.
  EXPECT_EQ(formatSetCookie(drop),
            "s=v=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0");
  SetCookie session = drop;
  session.maxAge.reset();
  // Without maxAge neither Expires nor Max-Age is written, leaving a session cookie.
  EXPECT_EQ(formatSetCookie(session), "s=v=; Path=/");
}

}  // namespace
}  // namespace varnoke::http
