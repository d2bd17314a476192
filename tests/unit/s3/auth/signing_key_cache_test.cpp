// The signing-key cache gives what deriving gives, whatever came before: for each access key,
// day, region and secret, also after the secret changed and when texts could run together.
#include "s3/auth/signing_key_cache.h"

#include <string>

#include <gtest/gtest.h>

#include "aws/sigv4.h"

namespace varnoke::s3::auth {
namespace {

TEST(SigningKeyCache, GivesTheDerivedKeyOfEachAccessKeyDayRegionAndSecret) {
  struct Case {
    const char* accessKey;
    const char* secret;
    const char* date;
    const char* region;
  };
  // In order: a first use, its repeat, a new secret for the same key, the old secret again,
  // another day, another region, and triples whose texts would run together if joined.
  const Case kCases[] = {
      {"AKID", "secret-1", "20130524", "us-east-1"},
      {"AKID", "secret-1", "20130524", "us-east-1"},
      {"AKID", "secret-2", "20130524", "us-east-1"},
      {"AKID", "secret-1", "20130524", "us-east-1"},
      {"AKID", "secret-1", "20130525", "us-east-1"},
      {"AKID", "secret-1", "20130525", "eu-west-1"},
      {"A1:B", "s", "x", "r"},
      {"A", "s", "1:Bx", "r"},
      {"A\n2", "s", "r", ""},
      {"A", "s", "2\nr", ""},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.accessKey) + " " + c.secret + " " + c.date + " " + c.region);
      EXPECT_EQ(cachedSigningKey(c.accessKey, c.secret, c.date, c.region),
                aws::signingKey(c.secret, c.date, c.region));
    }
  }
}

TEST(SigningKeyCache, StaysRightPastItsBound) {
  for (size_t i = 0; i < kMaxCachedSigningKeys + 10; ++i) {
    const std::string accessKey = "key" + std::to_string(i);
    ASSERT_EQ(cachedSigningKey(accessKey, "s", "20130524", "us-east-1"),
              aws::signingKey("s", "20130524", "us-east-1"));
  }
  EXPECT_EQ(cachedSigningKey("key0", "other", "20130524", "us-east-1"),
            aws::signingKey("other", "20130524", "us-east-1"));
}

}  // namespace
}  // namespace varnoke::s3::auth
