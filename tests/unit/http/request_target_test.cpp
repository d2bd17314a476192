/*
 * Table checks of parseRequestTarget. An accepted target, whether in origin, asterisk or absolute
 * http/https form, splits into a raw path and a raw query, along with the decoded path and the
 * decoded query parameters; a target that must be refused yields an empty optional.
 */
#include "http/request_target.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

TEST(ParseRequestTarget, SplitsAndDecodesTheForms) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* target;
    const char* rawPath;
    const char* rawQuery;
    std::string path;
    Params query;
  };
  // The path decodes percent escapes, a NUL byte included, but keeps + as it is, and only the
  // first ? separates the path from the query. A bad escape in the query drops just that
  // parameter, and a key with no = gets an empty value. An absolute form keeps only its path and
  // query, with / standing in when the path is missing. A leading // in origin form stays a path
  // and is not read as an authority.
  const Case kCases[] = {
      {"origin form", "/bucket/key.txt", "/bucket/key.txt", "", "/bucket/key.txt", {}},
      {"root", "/", "/", "", "/", {}},
      {"query",
       "/b?list-type=2&prefix=a%2Fb",
       "/b",
       "list-type=2&prefix=a%2Fb",
       "/b",
       {{"list-type", "2"}, {"prefix", "a/b"}}},
      {"path escapes decoded, plus kept", "/a%20b+c%2Fd", "/a%20b+c%2Fd", "", "/a b+c/d", {}},
      {"nul byte decoded", "/a%00b", "/a%00b", "", std::string("/a\0b", 4), {}},
      {"only the first ? splits", "/p?a=1?b", "/p", "a=1?b", "/p", {{"a", "1?b"}}},
      {"empty query", "/p?", "/p", "", "/p", {}},
      {"bad query escapes only drop the parameter",
       "/p?a=%zz&b=2",
       "/p",
       "a=%zz&b=2",
       "/p",
       {{"b", "2"}}},
      {"asterisk", "*", "*", "", "*", {}},
      {"absolute form keeps path and query",
       "http://host:4032/b/k?uploads",
       "/b/k",
       "uploads",
       "/b/k",
       {{"uploads", ""}}},
      {"absolute form, https", "https://host/x", "/x", "", "/x", {}},
      {"absolute form without path", "http://host", "/", "", "/", {}},
      {"absolute form with query only",
       "http://host?versioning",
       "/",
       "versioning",
       "/",
       {{"versioning", ""}}},
      {"absolute form with empty authority", "http:///p", "/p", "", "/p", {}},
      {"double slash origin form stays a path", "//host/p", "//host/p", "", "//host/p", {}},
  };
  for (const Case& c : kCases) {
    auto t = parseRequestTarget(c.target);
    ASSERT_TRUE(t.has_value()) << c.name;
    EXPECT_EQ(t->rawPath, c.rawPath) << c.name;
    EXPECT_EQ(t->rawQuery, c.rawQuery) << c.name;
    EXPECT_EQ(t->path, c.path) << c.name;
    // The parameters are copied into a vector and compared in order, so the decoded query must
    // keep them in the order the request gave them.
    EXPECT_EQ(Params(t->query.begin(), t->query.end()), c.query) << c.name;
  }
}

TEST(ParseRequestTarget, RefusesUnusableTargets) {
  struct Case {
    const char* name;
    const char* target;
  };
  // A bad or truncated escape in the path refuses the whole target, unlike in the query, and this
  // holds for absolute targets too. The scheme must be http or https in lower case, and an
  // authority form, a relative path and anything after a lone * are refused.
  const Case kCases[] = {
      {"empty", ""},
      {"relative path", "bucket/key"},
      {"authority form", "host:443"},
      {"other scheme", "ftp://host/p"},
      {"upper-case scheme", "HTTP://host/p"},
      {"asterisk with more", "*x"},
      {"bad path escape", "/a%zz"},
      {"cut path escape", "/a%2"},
      {"bad escape in an absolute path", "http://host/%g0"},
  };
  for (const Case& c : kCases) EXPECT_FALSE(parseRequestTarget(c.target).has_value()) << c.name;
}

}  // namespace
}  // namespace varnoke::http
