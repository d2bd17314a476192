/*
 * Checks the URL helpers: percent decoding of paths and queries, splitting a query into ordered
 * name-value pairs, URI encoding with or without slashes kept, and escaping a path for a Location
 * header. Each test drives one function through a table of inputs and expected results.
 */
#include "http/url.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

TEST(PercentDecode, DecodesPathsAndQueriesAndRefusesBadEscapes) {
  struct Case {
    const char* name;
    std::string in;
    bool plusIsSpace;
    std::optional<std::string> want;
  };
  // plusIsSpace turns '+' into a space only when set, which is the difference between decoding a
  // query and a path. An escape needs two hex digits of either case. Any broken escape makes the
  // whole result nullopt, never a partial string.
  const Case kCases[] = {
      {"plain", "/a/b.txt", false, "/a/b.txt"},
      {"space escape", "/a%20b", false, "/a b"},
      {"lower-case hex", "%e2%82%ac", false, "\xe2\x82\xac"},
      {"upper-case hex", "%E2%82%AC", false, "\xe2\x82\xac"},
      {"plus stays in paths", "/a+b", false, "/a+b"},
      {"plus is space in queries", "a+b", true, "a b"},
      {"escaped plus", "a%2Bb", true, "a+b"},
      {"escaped slash", "a%2Fb", false, "a/b"},
      {"nul byte", "a%00b", false, std::string("a\0b", 3)},
      {"empty", "", false, ""},
      {"bad hex", "/a%zz", false, std::nullopt},
      {"one hex digit", "/a%2", false, std::nullopt},
      {"percent at end", "/a%", false, std::nullopt},
      {"percent then one good digit", "%4g", true, std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(percentDecode(c.in, c.plusIsSpace), c.want) << c.name;
}

TEST(ParseQuery, SplitsDecodesAndSkipsBadParameters) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* in;
    Params want;
  };
  // A parameter splits at its first '=', so later ones stay in the value. A parameter with a bad
  // escape or a ';' is dropped whole while its neighbours survive, and empty parts between '&'
  // vanish.
  const Case kCases[] = {
      {"empty", "", {}},
      {"name only", "uploads", {{"uploads", ""}}},
      {"name and empty value", "prefix=", {{"prefix", ""}}},
      {"order kept, repeats kept", "b=2&a=1&b=3", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
      {"plus and escapes", "q=a+b%26c&x%3D=1", {{"q", "a b&c"}, {"x=", "1"}}},
      {"value keeps later equals", "k=a=b", {{"k", "a=b"}}},
      {"empty parts skipped", "&&a=1&", {{"a", "1"}}},
      {"bad escape skips the parameter", "a=%zz&b=2", {{"b", "2"}}},
      {"bad escape in name", "%g1=x&c=3", {{"c", "3"}}},
      {"semicolon skips the parameter", "a=1;b=2&c=3", {{"c", "3"}}},
      {"signing parameters",
       "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AK%2F20130524%2Fus-east-1%2Fs3",
       {{"X-Amz-Algorithm", "AWS4-HMAC-SHA256"}, {"X-Amz-Credential", "AK/20130524/us-east-1/s3"}}},
  };
  for (const Case& c : kCases) {
    QueryParams q = parseQuery(c.in);
    // Copying into a plain vector makes the comparison check order and repeats, not just lookups.
    Params got(q.begin(), q.end());
    EXPECT_EQ(got, c.want) << c.name;
  }
  QueryParams q = parseQuery("a=1&a=2&empty=");
  // get returns the first of repeated names, and has is true even for a name whose value is empty.
  EXPECT_EQ(q.get("a"), "1");
  EXPECT_TRUE(q.has("empty"));
  EXPECT_FALSE(q.has("missing"));
}

TEST(UriEncode, KeepsUnreservedAndEscapesTheRestUpperCase) {
  struct Case {
    const char* name;
    std::string in;
    bool keepSlash;
    const char* want;
  };
  // Only letters, digits and -._~ pass through unchanged. Every other byte becomes %XX with
  // upper-case hex, so a space is %20, never '+'. '/' is kept only when keepSlash is set.
  const Case kCases[] = {
      {"unreserved", "AZaz09-._~", false, "AZaz09-._~"},
      {"space is %20, not plus", "a b", false, "a%20b"},
      {"reserved characters", "!*'();:@&=+$,?#[]", false,
       "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%3F%23%5B%5D"},
      {"slash escaped", "a/b", false, "a%2Fb"},
      {"slash kept for keys", "photos/2024/a b.jpg", true, "photos/2024/a%20b.jpg"},
      {"utf-8 bytes", "\xc3\xa9", true, "%C3%A9"},
      {"percent itself", "100%", true, "100%25"},
      {"control byte", std::string("\x01\x7f", 2), false, "%01%7F"},
  };
  for (const Case& c : kCases) EXPECT_EQ(uriEncode(c.in, c.keepSlash), c.want) << c.name;
}

TEST(EscapePathForLocation, EscapesOnlyWhatAPathCannotCarry) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  };
  // Reserved characters and valid %XX escapes stay as they are. Space, quotes, angle brackets,
  // non-ASCII and control bytes are escaped. A '%' without two hex digits after it becomes %25, so
  // /a%2 turns into /a%252.
  const Case kCases[] = {
      {"clean path", "/view/b/a.txt", "/view/b/a.txt"},
      {"reserved stay", "/a;b=c/d@e!$&'()*+,:?x=y", "/a;b=c/d@e!$&'()*+,:?x=y"},
      {"space and quotes", "/a b\"c", "/a%20b%22c"},
      {"angle brackets and friends", "/<>\\^`{|}", "/%3C%3E%5C%5E%60%7B%7C%7D"},
      {"non-ASCII", "/caf\xc3\xa9", "/caf%C3%A9"},
      {"control characters", "/a\r\nb\t", "/a%0D%0Ab%09"},
      {"valid escape kept", "/a%20b", "/a%20b"},
      {"stray percent", "/100%", "/100%25"},
      {"percent with one hex digit", "/a%2", "/a%252"},
      {"percent with bad hex", "/a%zz", "/a%25zz"},
  };
  for (const Case& c : kCases) EXPECT_EQ(escapePathForLocation(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace varnoke::http
