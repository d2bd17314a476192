#include "s3/auth/payload_checksum.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "aws_chunked_encoder.h"
#include "s3/auth/sigv4_verifier.h"

namespace varnoke::s3::auth {
namespace {

using testing::drain;
using testing::TrickleReader;

constexpr ChecksumAlgorithm kAllAlgorithms[] = {ChecksumAlgorithm::Crc32, ChecksumAlgorithm::Crc32c,
                                                ChecksumAlgorithm::Crc64Nvme,
                                                ChecksumAlgorithm::Sha1, ChecksumAlgorithm::Sha256};

http::Headers headersOf(std::vector<std::pair<std::string, std::string>> fields) {
  http::Headers headers;
  for (auto& [name, value] : fields) headers.add(std::move(name), std::move(value));
  return headers;
}

ChunkSigningKey testKey() {
  return ChunkSigningKey{aws::signingKey("secret", "20250101", "us-east-1"), "20250101T000000Z",
                         "20250101/us-east-1/s3/aws4_request", std::string(64, 'a')};
}

TEST(PayloadChecksum, PlansFromTheChecksumHeaders) {
  const std::string crc32Hello = checksumBase64(ChecksumAlgorithm::Crc32, "hello");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<ChecksumAlgorithm> algorithm;
    bool inTrailer;
    bool ok;
  };
  const Case kCases[] = {
      {"nothing", {}, std::nullopt, false, true},
      {"header value",
       {{"X-Amz-Checksum-CRC32", crc32Hello}},
       ChecksumAlgorithm::Crc32,
       false,
       true},
      {"trailer",
       {{"x-amz-trailer", "x-amz-checksum-crc64nvme"}},
       ChecksumAlgorithm::Crc64Nvme,
       true,
       true},
      {"sdk algorithm with header",
       {{"x-amz-sdk-checksum-algorithm", "CRC32"}, {"x-amz-checksum-crc32", crc32Hello}},
       ChecksumAlgorithm::Crc32,
       false,
       true},
      {"sdk algorithm alone",
       {{"x-amz-sdk-checksum-algorithm", "SHA256"}},
       std::nullopt,
       false,
       true},
      {"other x-amz-checksum headers",
       {{"x-amz-checksum-type", "FULL_OBJECT"},
        {"x-amz-checksum-algorithm", "CRC32"},
        {"x-amz-checksum-mode", "ENABLED"}},
       std::nullopt,
       false,
       true},
      {"unknown header algorithm",
       {{"x-amz-checksum-md5", "AAAAAA=="}},
       std::nullopt,
       false,
       false},
      {"unknown trailer", {{"x-amz-trailer", "x-amz-checksum-crc16"}}, std::nullopt, false, false},
      {"trailer that is no checksum",
       {{"x-amz-trailer", "x-amz-meta-a"}},
       std::nullopt,
       false,
       false},
      {"unknown sdk algorithm",
       {{"x-amz-sdk-checksum-algorithm", "MD5"}},
       std::nullopt,
       false,
       false},
      {"value not base64", {{"x-amz-checksum-crc32", "not base64!"}}, std::nullopt, false, false},
      {"value of the wrong size",
       {{"x-amz-checksum-sha1", crc32Hello}},
       std::nullopt,
       false,
       false},
      {"two checksums",
       {{"x-amz-checksum-crc32", crc32Hello}, {"x-amz-trailer", "x-amz-checksum-crc32c"}},
       std::nullopt,
       false,
       false},
  };
  for (const Case& c : kCases) {
    auto plan = planPayloadChecksum(headersOf(c.headers));
    ASSERT_EQ(plan.has_value(), c.ok) << c.name;
    if (!plan) {
      EXPECT_EQ(plan.error().code, S3Code::InvalidRequest) << c.name;
      continue;
    }
    EXPECT_EQ(plan->algorithm, c.algorithm) << c.name;
    EXPECT_EQ(plan->inTrailer, c.inTrailer) << c.name;
  }
}

TEST(PayloadChecksum, ParsesContentMd5) {
  const std::string md5Hello = base64Encode(md5("hello"));
  EXPECT_EQ(parseContentMd5(md5Hello).value_or(""), md5("hello"));
  for (const char* bad : {"", "XrY7u+Ae7tCTyyK7j1rN", "AAAAAA==", "not base64 at all!!!!!!!"}) {
    auto parsed = parseContentMd5(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().code, S3Code::InvalidDigest) << bad;
  }
}

TEST(PayloadChecksum, VerifiesHeaderValuesOfEveryAlgorithm) {
  const std::string body(100000, 'q');
  for (ChecksumAlgorithm algorithm : kAllAlgorithms) {
    for (bool matching : {true, false}) {
      SCOPED_TRACE(std::string(checksumName(algorithm)) + (matching ? " good" : " bad"));
      auto plan = planPayloadChecksum(headersOf(
          {{checksumHeaderName(algorithm), checksumBase64(algorithm, matching ? body : "x")}}));
      ASSERT_TRUE(plan.has_value());
      TrickleReader inner(body, 4000);
      VerifyingBodyReader reader(inner, *plan, nullptr);
      auto data = drain(reader);
      if (matching) {
        ASSERT_TRUE(data.has_value()) << data.error().message;
        EXPECT_EQ(*data, body);
        EXPECT_EQ(reader.checksumBase64(), checksumBase64(algorithm, body));
        EXPECT_TRUE(reader.atEnd());
      } else {
        ASSERT_FALSE(data.has_value());
        auto s3 = payloadFailureToS3(data.error());
        ASSERT_TRUE(s3.has_value());
        EXPECT_EQ(s3->code, S3Code::BadDigest);
      }
    }
  }
}

TEST(PayloadChecksum, VerifiesTrailerValuesInBothTrailerForms) {
  const std::vector<std::string> chunks{"first chunk ", std::string(70000, 'm'), "last"};
  std::string body;
  for (const std::string& c : chunks) body += c;
  const ChunkSigningKey key = testKey();

  for (ChecksumAlgorithm algorithm : kAllAlgorithms) {
    for (PayloadEncoding encoding :
         {PayloadEncoding::UnsignedTrailer, PayloadEncoding::SignedTrailer}) {
      for (bool matching : {true, false}) {
        SCOPED_TRACE(std::string(checksumName(algorithm)) +
                     (encoding == PayloadEncoding::SignedTrailer ? " signed" : " unsigned") +
                     (matching ? " good" : " bad"));
        const testing::Trailers trailers{
            {checksumHeaderName(algorithm), checksumBase64(algorithm, matching ? body : "other")}};
        std::string encoded = encoding == PayloadEncoding::SignedTrailer
                                  ? testing::encodeSignedChunks(key, chunks, &trailers)
                                  : testing::encodeUnsignedTrailer(chunks, trailers);
        auto plan = planPayloadChecksum(
            headersOf({{"x-amz-trailer", checksumHeaderName(algorithm)},
                       {"x-amz-sdk-checksum-algorithm", std::string(checksumName(algorithm))}}));
        ASSERT_TRUE(plan.has_value());
        TrickleReader raw(encoded, 9000);
        AwsChunkedReader decoder(raw, encoding, key);
        VerifyingBodyReader reader(decoder, *plan, &decoder, true);
        auto data = drain(reader);
        if (matching) {
          ASSERT_TRUE(data.has_value()) << data.error().message;
          EXPECT_EQ(*data, body);
          EXPECT_EQ(reader.md5(), md5(body));
          EXPECT_EQ(reader.size(), body.size());
        } else {
          ASSERT_FALSE(data.has_value());
          EXPECT_TRUE(isBadDigest(data.error())) << data.error().message;
          EXPECT_NE(data.error().message.find("did not match the calculated checksum"),
                    std::string::npos);
        }
      }
    }
  }
}

TEST(PayloadChecksum, MissingTrailerAndContentMd5MismatchAreBadDigest) {
  auto plan = planPayloadChecksum(headersOf({{"x-amz-trailer", "x-amz-checksum-crc32"}}));
  ASSERT_TRUE(plan.has_value());
  http::StringBodyReader raw(testing::encodeUnsignedTrailer({"data"}, {}));
  AwsChunkedReader decoder(raw, PayloadEncoding::UnsignedTrailer, std::nullopt);
  VerifyingBodyReader reader(decoder, *plan, &decoder);
  auto data = drain(reader);
  ASSERT_FALSE(data.has_value());
  EXPECT_TRUE(isBadDigest(data.error()));

  PayloadChecksumPlan md5Plan;
  md5Plan.expectedMd5 = md5("something else");
  http::StringBodyReader body("hello");
  VerifyingBodyReader md5Reader(body, md5Plan, nullptr);
  auto md5Data = drain(md5Reader);
  ASSERT_FALSE(md5Data.has_value());
  auto s3 = payloadFailureToS3(md5Data.error());
  ASSERT_TRUE(s3.has_value());
  EXPECT_EQ(s3->code, S3Code::BadDigest);
  EXPECT_EQ(s3->message, "The Content-MD5 you specified did not match what we received.");

  md5Plan.expectedMd5 = md5("hello");
  http::StringBodyReader again("hello");
  VerifyingBodyReader good(again, md5Plan, nullptr);
  EXPECT_EQ(drain(good).value_or("failed"), "hello");
}

TEST(PayloadChecksum, DeclaredSha256OnlyFromSignatureV4HexDigests) {
  const std::string hello = sha256Hex("hello");
  struct Case {
    const char* name;
    std::string header;
    const char* method;
    bool declared;
  };
  const Case cases[] = {
      {"v4 lowercase digest", hello, "v4", true},
      {"v4 uppercase digest", "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824",
       "v4", true},
      {"v2 request", hello, "v2", false},
      {"unsigned payload", "UNSIGNED-PAYLOAD", "v4", false},
      {"streaming", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD", "v4", false},
      {"not hex", std::string(64, 'g'), "v4", false},
      {"short", hello.substr(1), "v4", false},
  };
  for (const Case& c : cases) {
    auto got = declaredPayloadSha256(headersOf({{"x-amz-content-sha256", c.header}}), c.method);
    EXPECT_EQ(got.has_value(), c.declared) << c.name;
    if (got && c.declared) {
      EXPECT_EQ(*got, sha256("hello")) << c.name;
    }
  }
  EXPECT_FALSE(declaredPayloadSha256(http::Headers(), "v4").has_value());
}

TEST(PayloadChecksum, StreamedBodyIsHeldToItsDeclaredSha256) {
  for (const char* body : {"hello", "other"}) {
    PayloadChecksumPlan plan;
    plan.expectedSha256 = sha256("hello");
    TrickleReader trickle(body, 2);
    VerifyingBodyReader reader(trickle, plan, nullptr);
    auto data = drain(reader);
    if (std::string(body) == "hello") {
      EXPECT_EQ(data.value_or("failed"), "hello");
      continue;
    }
    ASSERT_FALSE(data.has_value());
    auto s3 = payloadFailureToS3(data.error());
    ASSERT_TRUE(s3.has_value());
    EXPECT_EQ(s3->code, S3Code::XAmzContentSHA256Mismatch);
    EXPECT_EQ(s3->status(), 400);
  }
}

TEST(PayloadChecksum, FailuresMapToS3Codes) {
  auto chunk = payloadFailureToS3(Error{"invalid chunked payload: x", kInvalidChunkErrno});
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(chunk->code, S3Code::SignatureDoesNotMatch);
  EXPECT_EQ(chunk->message, defaultMessage(S3Code::SignatureDoesNotMatch));
  EXPECT_FALSE(payloadFailureToS3(Error{"disk full", ENOSPC}).has_value());
}

}  // namespace
}  // namespace varnoke::s3::auth
