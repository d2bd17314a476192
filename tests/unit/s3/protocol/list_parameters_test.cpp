/*
 * Checks how parseListParameters turns a parsed query into a listing request. It covers which of
 * marker, start-after and continuation-token sets the starting point in version 1 and version 2,
 * how the prefix, delimiter and two flags are read, and which values are refused with
 * InvalidArgument. Every query goes through http::parseQuery first, so percent escapes are already
 * decoded when the parser sees them. The last test checks that encodeContinuationToken and
 * decodeContinuationToken round-trip arbitrary bytes.
 */
#include "s3/protocol/list_parameters.h"

#include <gtest/gtest.h>

#include "http/url.h"

namespace varnoke::s3 {
namespace {

// Only list-type=2 selects version 2. There a non-empty token is taken over start-after, and
// start-after over marker. Version 1 reads marker alone. Any case that omits max-keys gets 1000,
// and max-keys=0 is kept as 0 rather than replaced by the default.
TEST(ListParameters, ReadsVersionOneAndTwo) {
  struct Case {
    const char* name;
    const char* query;
    bool v2;
    const char* after;  // where the page begins
    int64_t maxKeys;
  };
  const Case kCases[] = {
      {"defaults", "", false, "", 1000},
      {"marker", "marker=b&max-keys=2", false, "b", 2},
      {"version 1 ignores start-after", "start-after=c&marker=b", false, "b", 1000},
      {"version 1 ignores a token", "continuation-token=%25%25", false, "", 1000},
      {"list-type other than 2 is version 1", "list-type=1&marker=b", false, "b", 1000},
      {"version 2 start-after", "list-type=2&start-after=c&marker=b", true, "c", 1000},
      // Token of "docs/": it wins over start-after.
      {"token wins", "list-type=2&start-after=c&continuation-token=ZG9jcy8%3D", true, "docs/",
       1000},
      {"empty token counts as none", "list-type=2&continuation-token=&start-after=c", true, "c",
       1000},
      {"max-keys zero", "list-type=2&max-keys=0", true, "", 0},
  };
  for (const Case& c : kCases) {
    auto got = parseListParameters(http::parseQuery(c.query));
    // ASSERT leaves the whole test on the first case that fails to parse, because the checks after
    // it dereference got.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->v2, c.v2) << c.name;
    EXPECT_EQ(got->after, c.after) << c.name;
    EXPECT_EQ(got->maxKeys, c.maxKeys) << c.name;
  }
}

// Text values come back percent-decoded, so prefix a%2Fb reads as a/b. fetch-owner=TRUE is
// accepted as true.
TEST(ListParameters, ReadsTextAndFlags) {
  auto got = parseListParameters(http::parseQuery(
      "list-type=2&prefix=a%2Fb&delimiter=%2F&encoding-type=url&fetch-owner=TRUE&start-after=x"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->prefix, "a/b");
  EXPECT_EQ(got->delimiter, "/");
  EXPECT_TRUE(got->urlEncode);
  EXPECT_TRUE(got->fetchOwner);
  // startAfter keeps the raw start-after value even where `after` may come from a token instead.
  EXPECT_EQ(got->startAfter, "x");

  // false and yes are not true. encoding-type=URL is not the lowercase url. fetch-owner=true
  // without list-type=2 is ignored. So every query here leaves both flags false.
  for (const char* query : {"list-type=2&fetch-owner=false", "list-type=2&fetch-owner=yes",
                            "list-type=2&encoding-type=URL", "fetch-owner=true"}) {
    auto plain = parseListParameters(http::parseQuery(query));
    ASSERT_TRUE(plain) << query;
    EXPECT_FALSE(plain->fetchOwner) << query;
    EXPECT_FALSE(plain->urlEncode) << query;
  }
}

// Every refusal carries InvalidArgument. max-keys outside 0..5000 gets the generic message,
// whatever the version. Each malformed token gets the token message, including a token that
// decodes to an empty key.
TEST(ListParameters, RefusesBadValues) {
  struct Case {
    const char* query;
    const char* message;
  };
  const Case kCases[] = {
      {"max-keys=5001", "Invalid Argument"},
      {"list-type=2&max-keys=-1", "Invalid Argument"},
      {"list-type=2&continuation-token=not%20base64",
       "The continuation token provided is incorrect"},
      {"list-type=2&continuation-token=ab%2Fc", "The continuation token provided is incorrect"},
      {"list-type=2&continuation-token=abc", "The continuation token provided is incorrect"},
      // Decodes to nothing: no page ends there.
      {"list-type=2&continuation-token=%3D%3D%3D%3D",
       "The continuation token provided is incorrect"},
  };
  for (const Case& c : kCases) {
    auto got = parseListParameters(http::parseQuery(c.query));
    ASSERT_FALSE(got) << c.query;
    EXPECT_EQ(got.error().code, S3Code::InvalidArgument) << c.query;
    EXPECT_EQ(got.error().message, c.message) << c.query;
  }
  // A 5000-byte key encodes to a token that is still refused when parsed. Only the refusal is
  // checked here, not its message.
  std::string longToken = encodeContinuationToken(std::string(5000, 'k'));
  auto tooLong = parseListParameters(
      http::QueryParams({{"list-type", "2"}, {"continuation-token", longToken}}));
  EXPECT_FALSE(tooLong);
}

// The keys include NUL, bytes that are not UTF-8, multi-byte UTF-8, a 1024-byte run and query
// metacharacters. No token may contain + / & ? or space, so it can sit in a query string.
TEST(ContinuationToken, RoundTripsAnyBytes) {
  const std::string kKeys[] = {"a",
                               "docs/",
                               std::string("\0\xff\xfe/", 4),
                               "\xc3\xa9t\xc3\xa9",
                               std::string(1024, 'z'),
                               "sp ace+%/?&="};
  for (const std::string& key : kKeys) {
    std::string token = encodeContinuationToken(key);
    EXPECT_EQ(token.find_first_of("+/&? "), std::string::npos) << token;
    auto back = decodeContinuationToken(token);
    ASSERT_TRUE(back) << token;
    EXPECT_EQ(*back, key);
  }
  // Decoding the empty string fails rather than yielding an empty key.
  EXPECT_FALSE(decodeContinuationToken(""));
}

}  // namespace
}  // namespace varnoke::s3
