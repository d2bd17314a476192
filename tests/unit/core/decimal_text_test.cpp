/*
 * Checks that parseDecimalInt64 accepts both ends of the int64_t range exactly, and returns
 * nullopt for text one past the maximum or for empty text.
 */
#include "core/decimal_text.h"

#include <limits>

#include <gtest/gtest.h>

namespace varnoke {
namespace {

TEST(ParseDecimalInt64, CoversTheWholeRange) {
  EXPECT_EQ(parseDecimalInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parseDecimalInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parseDecimalInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseDecimalInt64(""), std::nullopt);
}

}  // namespace
}  // namespace varnoke
