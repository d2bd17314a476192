/*
 * Checks how parseRange turns a Range header and a content size into a RangeRequest. The result is
 * either a list of start+length pieces, an unsatisfiable verdict, or an instruction to ignore the
 * header. describe flattens each result into one string, so a single table of header, size and
 * expected text covers syntax, clamping, suffixes and lists. A second test pins the cap on how
 * many ranges one header may carry.
 */
#include "http/byte_range.h"

#include <string>

#include <gtest/gtest.h>

namespace varnoke::http {
namespace {

// Ranges print in the order the parser returned them, so the expected strings also check that
// lists are neither sorted nor merged. The final return is reached only if outcome holds a value
// outside the three cases.
std::string describe(const RangeRequest& r) {
  std::string out;
  switch (r.outcome) {
    case RangeOutcome::kIgnore:
      return "ignore";
    case RangeOutcome::kUnsatisfiable:
      return "unsatisfiable";
    case RangeOutcome::kSatisfiable:
      for (const ByteRange& b : r.ranges) {
        if (!out.empty()) out += ",";
        out += std::to_string(b.start) + "+" + std::to_string(b.length);
      }
      return out;
  }
  return "?";
}

TEST(ParseRange, ResolvesAgainstSize) {
  struct Case {
    const char* name;
    const char* header;
    uint64_t size;
    std::string expected;  // "start+length,..." or "ignore" / "unsatisfiable"
  };
  // Worked examples: bytes=90-200 on 100 bytes clamps the end to 99, giving 90+10, and bytes=-10
  // starts at 100-10=90. A malformed or reversed element anywhere makes the whole header ignored.
  // Elements lying wholly past the end are dropped, and only an all-dropped list is unsatisfiable.
  // Two full copies adding up to 200 > 100 bytes are ignored, yet overlaps totalling 20 bytes are
  // served as written.
  const Case kCases[] = {
      {"first bytes", "bytes=0-9", 100, "0+10"},
      {"middle", "bytes=10-19", 100, "10+10"},
      {"last clamped to the end", "bytes=90-200", 100, "90+10"},
      {"huge last clamped", "bytes=5-99999999999999999999999", 100, "5+95"},
      {"open end", "bytes=95-", 100, "95+5"},
      {"whole via open end", "bytes=0-", 100, "0+100"},
      {"suffix", "bytes=-10", 100, "90+10"},
      {"suffix longer than content", "bytes=-500", 100, "0+100"},
      {"single byte", "bytes=0-0", 1, "0+1"},
      {"several", "bytes=0-9, 20-29,-5", 100, "0+10,20+10,95+5"},
      {"reverse order list", "bytes=50-59,0-9", 100, "50+10,0+10"},
      {"spaces and empty elements", " bytes= 0-1 ,, 4 - 5 ", 100, "0+2,4+2"},
      {"unit is case-insensitive", "Bytes=0-1", 100, "0+2"},
      {"unsatisfiable dropped from list", "bytes=0-1,200-300", 100, "0+2"},
      {"start at size", "bytes=100-", 100, "unsatisfiable"},
      {"start beyond size", "bytes=200-300", 100, "unsatisfiable"},
      {"zero suffix", "bytes=-0", 100, "unsatisfiable"},
      {"all unsatisfiable", "bytes=100-,-0", 100, "unsatisfiable"},
      {"empty content", "bytes=0-0", 0, "unsatisfiable"},
      {"suffix on empty content", "bytes=-5", 0, "unsatisfiable"},
      {"overlapping longer than content", "bytes=0-99,0-99", 100, "ignore"},
      {"overlap within size is served", "bytes=0-9,5-14", 100, "0+10,5+10"},
      {"reversed range", "bytes=10-5", 100, "ignore"},
      {"reversed range in list", "bytes=0-1,10-5", 100, "ignore"},
      {"empty header", "", 100, "ignore"},
      {"other unit", "items=0-1", 100, "ignore"},
      {"no ranges", "bytes=", 100, "ignore"},
      {"no dash", "bytes=5", 100, "ignore"},
      {"bare dash", "bytes=-", 100, "ignore"},
      {"negative suffix", "bytes=--5", 100, "ignore"},
      {"letters", "bytes=a-b", 100, "ignore"},
      {"plus sign", "bytes=+1-2", 100, "ignore"},
      {"garbage after list", "bytes=0-1;x", 100, "ignore"},
      {"missing equals", "bytes 0-1", 100, "ignore"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(describe(parseRange(c.header, c.size)), c.expected) << c.name;
}

TEST(ParseRange, TooManyRangesServeWholeContent) {
  // Builds n one-byte ranges 0-0,2-2,4-4,... that never overlap. Even for n=101 the last one
  // starts at 200, inside 1000 bytes, so only the count can make the longer header ignored.
  auto list = [](int n) {
    std::string h = "bytes=";
    for (int i = 0; i < n; ++i)
      h += (i ? "," : "") + std::to_string(i * 2) + "-" + std::to_string(i * 2);
    return h;
  };
  EXPECT_EQ(parseRange(list(100), 1000).ranges.size(), 100u);
  EXPECT_EQ(parseRange(list(101), 1000).outcome, RangeOutcome::kIgnore);
}

}  // namespace
}  // namespace varnoke::http
