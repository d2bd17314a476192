#include "s3/auth/presigned.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/url.h"
#include "support/sigv4_vectors.h"

namespace varnoke::s3::auth {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr const char* kPresignSecret = varnoke::testing::kVectorSecret;
const system_clock::time_point kSignedAt{varnoke::testing::kVectorTime};

// The published presigned URL example: GET /test.txt of examplebucket, valid for a day.
constexpr std::string_view kPublishedV4Query =
    "X-Amz-Algorithm=AWS4-HMAC-SHA256"
    "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
    "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
    "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404";

S3Result<SigV4Context> verifyV4(std::string_view rawQuery, std::string_view path,
                                system_clock::time_point now) {
  const http::QueryParams query = http::parseQuery(rawQuery);
  auto parsed = parsePresignedV4(query);
  if (!parsed) return std::unexpected(parsed.error());
  http::Headers headers;
  headers.add("Host", "examplebucket.s3.amazonaws.com");
  return verifyPresignedV4(*parsed, {"GET", path, query, headers, "examplebucket.s3.amazonaws.com"},
                           std::optional<std::string>(kPresignSecret), now);
}

TEST(PresignedV4, PublishedExampleHoldsForItsDay) {
  struct Case {
    const char* name;
    std::string_view path;
    system_clock::time_point now;
    std::optional<S3Code> refused;
    const char* message;
  };
  const Case cases[] = {
      {"at signing", "/test.txt", kSignedAt, std::nullopt, ""},
      {"last second", "/test.txt", kSignedAt + seconds(86400), std::nullopt, ""},
      {"signed a little ahead of the clock", "/test.txt", kSignedAt - std::chrono::minutes(15),
       std::nullopt, ""},
      {"expired", "/test.txt", kSignedAt + seconds(86401), S3Code::AccessDenied,
       "Request has expired"},
      {"signed too far ahead", "/test.txt", kSignedAt - seconds(15 * 60 + 1), S3Code::AccessDenied,
       "Request is not valid yet"},
      {"another object", "/other.txt", kSignedAt, S3Code::SignatureDoesNotMatch, nullptr},
  };
  for (const Case& c : cases) {
    auto result = verifyV4(kPublishedV4Query, c.path, c.now);
    if (!c.refused) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      EXPECT_EQ(result->accessKey, "AKIAIOSFODNN7EXAMPLE") << c.name;
      EXPECT_EQ(result->requestTime, "20130524T000000Z") << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, *c.refused) << c.name;
    if (c.message) {
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
}

TEST(PresignedV4, MalformedParametersAreRefusedBeforeAnySecretIsAsked) {
  const std::string good(kPublishedV4Query);
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = good;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"no algorithm", replaced("X-Amz-Algorithm=AWS4-HMAC-SHA256", "X-Amz-Algorithm=")},
      {"other algorithm", replaced("AWS4-HMAC-SHA256", "AWS4-HMAC-SHA512")},
      {"no signature", replaced("X-Amz-Signature=", "X-Amz-Sig=")},
      {"credential of four parts", replaced("%2Fus-east-1", "")},
      {"credential for another service", replaced("%2Fs3%2F", "%2Fsqs%2F")},
      {"credential with an empty key", replaced("AKIAIOSFODNN7EXAMPLE%2F", "%2F")},
      {"credential with more parts", replaced("aws4_request", "aws4_request%2Fx")},
      {"date in another form", replaced("20130524T000000Z", "Fri, 24 May 2013 00:00:00 GMT")},
      {"impossible date", replaced("20130524T000000Z", "20131324T000000Z")},
      {"expiry zero", replaced("X-Amz-Expires=86400", "X-Amz-Expires=0")},
      {"expiry negative", replaced("X-Amz-Expires=86400", "X-Amz-Expires=-5")},
      {"expiry over a week", replaced("X-Amz-Expires=86400", "X-Amz-Expires=604801")},
      {"expiry not a number", replaced("X-Amz-Expires=86400", "X-Amz-Expires=1d")},
      {"empty signed header name", replaced("SignedHeaders=host", "SignedHeaders=host%3B")},
      {"line feed in the signature", replaced("X-Amz-Signature=", "X-Amz-Signature=%0A")},
  };
  for (const auto& [name, query] : cases) {
    auto parsed = parsePresignedV4(http::parseQuery(query));
    ASSERT_FALSE(parsed) << name;
    EXPECT_EQ(parsed.error().code, S3Code::AuthorizationQueryParametersError) << name;
    EXPECT_EQ(parsed.error().status(), 400) << name;
  }
  auto week = parsePresignedV4(http::parseQuery(replaced("=86400", "=604800")));
  ASSERT_TRUE(week);
  EXPECT_EQ(week->expiresSeconds, 604800);
}

TEST(PresignedV2, PublishedExampleAndItsExpiry) {
  // The published query-string example: GET /photos/puppy.jpg of johnsmith, path style.
  const http::QueryParams query = http::parseQuery(
      "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Signature=NpgCjnDzrM%2BWFzoENXmpNDUsSn8%3D"
      "&Expires=1175139620");
  auto parsed = parsePresignedV2(query);
  ASSERT_TRUE(parsed);
  http::Headers headers;
  const SignedRequest request{"GET", "/johnsmith/photos/puppy.jpg", query, headers, "s3.test"};
  const SecretLookup secret = std::optional<std::string>(kPresignSecret);
  const system_clock::time_point expiry{seconds(1175139620)};
  auto ok = verifyPresignedV2(*parsed, request, secret, expiry - seconds(3600));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "AKIAIOSFODNN7EXAMPLE");

  auto expired = verifyPresignedV2(*parsed, request, secret, expiry + seconds(1));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "Request has expired");
  auto tooFar = verifyPresignedV2(*parsed, request, secret, expiry - seconds(8 * 86400));
  ASSERT_FALSE(tooFar);
  EXPECT_EQ(tooFar.error().code, S3Code::AuthorizationQueryParametersError);
  const SignedRequest other{"GET", "/johnsmith/photos/kitten.jpg", query, headers, "s3.test"};
  auto mismatch = verifyPresignedV2(*parsed, other, secret, expiry - seconds(3600));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, S3Code::AccessDenied);

  // A "+" that arrived as a blank is the same signature.
  auto blank = parsePresignedV2(http::parseQuery(
      "AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Signature=NpgCjnDzrM WFzoENXmpNDUsSn8%3D"
      "&Expires=1175139620"));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->signature, parsed->signature);

  for (const char* bad :
       {"AWSAccessKeyId=a&Signature=s", "AWSAccessKeyId=a&Expires=5", "Signature=s&Expires=5",
        "AWSAccessKeyId=a&Signature=s&Expires=soon", "AWSAccessKeyId=a&Signature=s&Expires=-5"}) {
    auto refused = parsePresignedV2(http::parseQuery(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code, S3Code::AccessDenied) << bad;
  }
}

TEST(QuerySignature, KindFollowsTheParameters) {
  EXPECT_EQ(querySignatureOf(http::parseQuery("X-Amz-Algorithm=x&Signature=y")),
            QuerySignature::V4);
  EXPECT_EQ(querySignatureOf(http::parseQuery("AWSAccessKeyId=a")), QuerySignature::V2);
  EXPECT_EQ(querySignatureOf(http::parseQuery("Signature=")), QuerySignature::V2);
  EXPECT_EQ(querySignatureOf(http::parseQuery("uploads&prefix=X-Amz-Algorithm")),
            QuerySignature::None);
}

}  // namespace
}  // namespace varnoke::s3::auth
