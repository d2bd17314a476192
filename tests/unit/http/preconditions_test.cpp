/*
 * Table-driven checks of evaluatePreconditions and of the two entity-tag list matchers. Each
 * StandardOrder row builds a Headers from its pairs and evaluates it against an entity tag and an
 * optional modification time, with the outcome compared for every row. The rows pin the
 * single-header rules and also the order in which headers override one another: If-Match decides
 * before If-Unmodified-Since is read, and If-None-Match decides before If-Modified-Since. The
 * EtagList table checks strong and weak membership of one tag side by side, over the same list and
 * tag.
 */
#include "http/preconditions.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

// 784887151 is "Tue, 15 Nov 1994 08:12:31 GMT".
constexpr std::time_t kModTime = 784887151;
// kBefore and kAfter are one second either side of kAtModTime, so the date rows test comparison at
// whole-second resolution: a date in the same second as the modification time counts as not
// modified.
constexpr const char* kAtModTime = "Tue, 15 Nov 1994 08:12:31 GMT";
constexpr const char* kBefore = "Tue, 15 Nov 1994 08:12:30 GMT";
constexpr const char* kAfter = "Tue, 15 Nov 1994 08:12:32 GMT";
// The quote marks are part of the tag as compared, which is why the unquoted If-Match value abc is
// treated as malformed and fails instead of matching.
constexpr const char* kEtag = "\"abc\"";

using P = PreconditionOutcome;

TEST(EvaluatePreconditions, StandardOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* method;
    P outcome;
    bool rangeAllowed;
    // The trailing members have defaults, so most rows give only name, headers, method, outcome
    // and rangeAllowed; rows about a missing tag pass "" and rows about the time pass nullopt or
    // 0.
    const char* etag = kEtag;
    // With nullopt every date condition is ignored, and an If-Range carrying a date then disallows
    // the range. The epoch value 0 is tested only with If-Unmodified-Since, where it is ignored as
    // well.
    std::optional<std::time_t> modTime = kModTime;
  };
  // A weak tag never satisfies If-Match, not even against the same weak tag, while If-None-Match
  // compares weakly. A matching If-None-Match gives kNotModified for GET and HEAD but
  // kPreconditionFailed for PUT. An unreadable If-Unmodified-Since is ignored, yet an unreadable
  // If-Range still proceeds with the range disallowed. The RFC 850 date form is accepted for
  // If-Modified-Since.
  const Case kCases[] = {
      {"no conditions", {}, "GET", P::kProceed, true},
      // If-Match
      {"if-match equal", {{"If-Match", "\"abc\""}}, "GET", P::kProceed, true},
      {"if-match in list", {{"If-Match", "\"x\", \"abc\""}}, "GET", P::kProceed, true},
      {"if-match star", {{"If-Match", "*"}}, "GET", P::kProceed, true},
      {"if-match other", {{"If-Match", "\"x\""}}, "GET", P::kPreconditionFailed, false},
      {"if-match weak is never strong",
       {{"If-Match", "W/\"abc\""}},
       "GET",
       P::kPreconditionFailed,
       false},
      {"if-match against weak etag",
       {{"If-Match", "W/\"abc\""}},
       "GET",
       P::kPreconditionFailed,
       false,
       "W/\"abc\""},
      {"if-match without an etag",
       {{"If-Match", "\"abc\""}},
       "GET",
       P::kPreconditionFailed,
       false,
       ""},
      {"if-match unquoted is malformed",
       {{"If-Match", "abc"}},
       "GET",
       P::kPreconditionFailed,
       false},
      {"if-match wins over if-unmodified-since",
       {{"If-Match", "\"abc\""}, {"If-Unmodified-Since", kBefore}},
       "GET",
       P::kProceed,
       true},
      // If-Unmodified-Since
      {"unmodified since same second",
       {{"If-Unmodified-Since", kAtModTime}},
       "GET",
       P::kProceed,
       true},
      {"unmodified since later", {{"If-Unmodified-Since", kAfter}}, "GET", P::kProceed, true},
      {"modified after date",
       {{"If-Unmodified-Since", kBefore}},
       "GET",
       P::kPreconditionFailed,
       false},
      {"unreadable unmodified-since ignored",
       {{"If-Unmodified-Since", "yesterday"}},
       "GET",
       P::kProceed,
       true},
      {"unmodified-since without time",
       {{"If-Unmodified-Since", kBefore}},
       "GET",
       P::kProceed,
       true,
       kEtag,
       std::nullopt},
      {"unmodified-since with epoch time",
       {{"If-Unmodified-Since", kBefore}},
       "GET",
       P::kProceed,
       true,
       kEtag,
       0},
      // If-None-Match
      {"none-match equal on get", {{"If-None-Match", "\"abc\""}}, "GET", P::kNotModified, false},
      {"none-match equal on head", {{"If-None-Match", "\"abc\""}}, "HEAD", P::kNotModified, false},
      {"none-match equal on put",
       {{"If-None-Match", "\"abc\""}},
       "PUT",
       P::kPreconditionFailed,
       false},
      {"none-match weak compare", {{"If-None-Match", "W/\"abc\""}}, "GET", P::kNotModified, false},
      {"none-match star", {{"If-None-Match", "*"}}, "GET", P::kNotModified, false},
      {"none-match other", {{"If-None-Match", "\"x\", \"y\""}}, "GET", P::kProceed, true},
      {"none-match wins over modified-since",
       {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kAfter}},
       "GET",
       P::kProceed,
       true},
      {"if-match checked before none-match",
       {{"If-Match", "\"x\""}, {"If-None-Match", "\"abc\""}},
       "GET",
       P::kPreconditionFailed,
       false},
      // If-Modified-Since
      {"not modified since same second",
       {{"If-Modified-Since", kAtModTime}},
       "GET",
       P::kNotModified,
       false},
      {"not modified since later", {{"If-Modified-Since", kAfter}}, "GET", P::kNotModified, false},
      {"modified since earlier", {{"If-Modified-Since", kBefore}}, "GET", P::kProceed, true},
      {"modified-since ignored on post",
       {{"If-Modified-Since", kAfter}},
       "POST",
       P::kProceed,
       true},
      {"modified-since without time",
       {{"If-Modified-Since", kAfter}},
       "GET",
       P::kProceed,
       true,
       kEtag,
       std::nullopt},
      {"modified-since rfc 850 form",
       {{"If-Modified-Since", "Tuesday, 15-Nov-94 08:12:31 GMT"}},
       "GET",
       P::kNotModified,
       false},
      // If-Range
      {"if-range etag match", {{"If-Range", "\"abc\""}}, "GET", P::kProceed, true},
      {"if-range etag mismatch", {{"If-Range", "\"x\""}}, "GET", P::kProceed, false},
      {"if-range weak etag", {{"If-Range", "W/\"abc\""}}, "GET", P::kProceed, false},
      {"if-range date equal", {{"If-Range", kAtModTime}}, "GET", P::kProceed, true},
      {"if-range date later", {{"If-Range", kAfter}}, "GET", P::kProceed, false},
      {"if-range date without time",
       {{"If-Range", kAtModTime}},
       "GET",
       P::kProceed,
       false,
       kEtag,
       std::nullopt},
      {"if-range garbage", {{"If-Range", "whenever"}}, "GET", P::kProceed, false},
  };
  for (const Case& c : kCases) {
    Headers h;
    for (const auto& [name, value] : c.headers) h.add(name, value);
    // The same three inputs go to evaluatePreconditions for every row; only the headers, method
    // and, where a row overrides them, the tag and time differ.
    const PreconditionResult r = evaluatePreconditions(h, c.etag, c.modTime, c.method);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    // rangeAllowed only carries meaning when the request proceeds, so for kNotModified and
    // kPreconditionFailed rows the table's rangeAllowed column is not checked.
    if (r.outcome == P::kProceed) {
      EXPECT_EQ(r.rangeAllowed, c.rangeAllowed) << c.name;
    }
  }
}

TEST(EtagList, StrongAndWeakMembership) {
  struct Case {
    const char* name;
    const char* list;
    const char* etag;
    bool strong;
    bool weak;
  };
  // The walk over a list stops at the first malformed element, so "a" after junk is never reached;
  // an unterminated quote is malformed too. Empty elements between commas are skipped. A star
  // matches under both comparisons, even after other tags, and an empty tag matches nothing, even
  // when the list names a tag.
  const Case kCases[] = {
      {"empty list", "", "\"a\"", false, false},
      {"star", "*", "\"a\"", true, true},
      {"equal", "\"a\"", "\"a\"", true, true},
      {"other", "\"b\"", "\"a\"", false, false},
      {"later in list", "\"b\" , \"a\"", "\"a\"", true, true},
      {"empty elements", ",,\"a\",", "\"a\"", true, true},
      {"weak in list", "W/\"a\"", "\"a\"", false, true},
      {"weak etag", "\"a\"", "W/\"a\"", false, true},
      {"malformed element stops the walk", "\"b\", junk, \"a\"", "\"a\"", false, false},
      {"unterminated", "\"a", "\"a\"", false, false},
      {"star after tags", "\"b\", *", "\"a\"", true, true},
      {"no etag", "\"a\"", "", false, false},
  };
  for (const Case& c : kCases) {
    // Weak comparison ignores a W/ prefix on either side, whereas strong comparison fails as soon
    // as either side is weak; the "weak in list" and "weak etag" rows show this from both
    // directions.
    EXPECT_EQ(etagListMatchesStrong(c.list, c.etag), c.strong) << c.name;
    EXPECT_EQ(etagListMatchesWeak(c.list, c.etag), c.weak) << c.name;
  }
}

}  // namespace
}  // namespace varnoke::http
