/*
 * Checks intParam, which reads a bounded integer query parameter. It returns the default when the
 * parameter is missing or empty. It accepts only plain decimal digits with one optional sign
 * inside the range. It refuses padded, hexadecimal, exponent, fractional, overflowing and
 * out-of-range values with InvalidArgument and the message "Invalid Argument".
 */
#include "s3/protocol/parameters.h"

#include <gtest/gtest.h>

namespace varnoke::s3 {
namespace {

// Even INT64_MAX, which fits in int64_t, is refused because it lies above 5000. Twenty nines
// overflow int64_t and are refused too.
TEST(IntParam, ReadsRangeAndDefault) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: parameter missing
    bool ok;
    int64_t expected;
  };
  // Range 0..5000, default 1000 (max-keys of the object listing).
  const Case kCases[] = {
      {"missing", nullptr, true, 1000},
      {"empty", "", true, 1000},
      {"zero", "0", true, 0},
      {"upper bound", "5000", true, 5000},
      {"leading zeros", "007", true, 7},
      {"plus sign", "+5", true, 5},
      {"minus zero", "-0", true, 0},
      {"above range", "5001", false, 0},
      {"below range", "-1", false, 0},
      {"leading space", " 5", false, 0},
      {"trailing space", "5 ", false, 0},
      {"double sign", "+-5", false, 0},
      {"sign only", "+", false, 0},
      {"hex", "0x10", false, 0},
      {"exponent", "1e3", false, 0},
      {"fraction", "1.0", false, 0},
      {"word", "ten", false, 0},
      {"overflow", "99999999999999999999", false, 0},
      {"int64 max is still out of range", "9223372036854775807", false, 0},
  };
  for (const Case& c : kCases) {
    // prefix sits first so the lookup must find max-keys by name rather than take the first
    // parameter.
    std::vector<http::QueryParams::Param> params = {{"prefix", "x"}};
    if (c.value) {
      params.emplace_back("max-keys", c.value);
      params.emplace_back("max-keys", "1");  // only the first value counts
    }
    // Arguments after the name are the minimum 0, the maximum 5000 and the default 1000.
    S3Result<int64_t> got = intParam(http::QueryParams(params), "max-keys", 0, 5000, 1000);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.expected) << c.name;
    } else {
      EXPECT_EQ(got.error().code, S3Code::InvalidArgument) << c.name;
      EXPECT_EQ(got.error().message, "Invalid Argument") << c.name;
    }
  }
}

}  // namespace
}  // namespace varnoke::s3
