#include "aws/request_signer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sigv4_vectors.h"

namespace varnoke::aws {
namespace {

const SigningCredentials kCredentials{testing::kVectorAccessKey, testing::kVectorSecret};

// The headers a client would hand the signer for a published example: every signed header but
// the two the signer adds itself.
http::Headers headersToSign(const testing::SigV4Vector& v) {
  http::Headers headers;
  headers.add("Host", v.host);
  for (const auto& [name, value] : v.headers) {
    std::string_view n = name;
    if (n != "x-amz-date" && n != "x-amz-content-sha256") headers.add(name, value);
  }
  return headers;
}

std::string payloadHashOf(const testing::SigV4Vector& v) {
  for (const auto& [name, value] : v.headers)
    if (std::string_view(name) == "x-amz-content-sha256") return value;
  return {};
}

TEST(SignRequest, ReproducesPublishedSignatures) {
  for (const testing::SigV4Vector& v : testing::publishedSigV4Vectors()) {
    http::Headers headers = headersToSign(v);
    const std::string payloadHash = payloadHashOf(v);
    auto signature = signRequest({v.method, v.path, v.query, headers, payloadHash}, kCredentials,
                                 testing::kVectorTime);
    ASSERT_TRUE(signature.has_value()) << v.name << ": " << signature.error().message;
    EXPECT_EQ(signature->signature, v.signature) << v.name;
    EXPECT_EQ(signature->amzDate, testing::kVectorAmzDate) << v.name;
    EXPECT_EQ(signature->scope, testing::kVectorScope) << v.name;
    auto [sent, names] = testing::vectorHeaders(v);
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ";") + n;
    EXPECT_EQ(signature->signedHeaders, list) << v.name;
    EXPECT_EQ(signature->authorization,
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/") +
                  testing::kVectorScope + ",SignedHeaders=" + list + ",Signature=" + v.signature)
        << v.name;

    addSignatureHeaders(headers, *signature);
    EXPECT_EQ(headers.get("x-amz-date"), testing::kVectorAmzDate) << v.name;
    EXPECT_EQ(headers.get("x-amz-content-sha256"), payloadHash) << v.name;
    EXPECT_EQ(headers.get("Authorization"), signature->authorization) << v.name;
  }
}

TEST(SignRequest, HeadersItSetsItselfAreNotTakenFromTheCaller) {
  const testing::SigV4Vector v = testing::publishedSigV4Vectors()[0];
  http::Headers headers = headersToSign(v);
  headers.add("X-Amz-Date", "19990101T000000Z");
  headers.add("Authorization", "AWS4-HMAC-SHA256 stale");
  headers.add("x-amz-content-sha256", "UNSIGNED-PAYLOAD");
  auto signature = signRequest({v.method, v.path, v.query, headers, testing::kEmptyHash},
                               kCredentials, testing::kVectorTime);
  ASSERT_TRUE(signature.has_value()) << signature.error().message;
  EXPECT_EQ(signature->signature, v.signature);
}

TEST(SignRequest, RefusesWhatItCannotSignUnambiguously) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* payloadHash;
    SigningCredentials credentials;
    const char* message;
  };
  const Case kCases[] = {
      {"no host", {{"Range", "bytes=0-9"}}, testing::kEmptyHash, kCredentials, "Host"},
      {"empty host", {{"Host", " "}}, testing::kEmptyHash, kCredentials, "Host"},
      {"a name twice",
       {{"Host", "h"}, {"X-Amz-Meta-A", "1"}, {"x-amz-meta-a", "2"}},
       testing::kEmptyHash,
       kCredentials,
       "given twice"},
      {"line break in a value",
       {{"Host", "h"}, {"X-Amz-Meta-A", "1\r\nX-Evil: 2"}},
       testing::kEmptyHash,
       kCredentials,
       "line break"},
      {"no payload hash", {{"Host", "h"}}, "", kCredentials, "payload hash"},
      {"no secret", {{"Host", "h"}}, testing::kEmptyHash, {"AKID", ""}, "secret"},
      {"no access key", {{"Host", "h"}}, testing::kEmptyHash, {"", "secret"}, "access key"},
  };
  for (const Case& c : kCases) {
    http::Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    auto signature = signRequest({"GET", "/b/k", {}, headers, c.payloadHash}, c.credentials,
                                 testing::kVectorTime);
    ASSERT_FALSE(signature.has_value()) << c.name;
    EXPECT_NE(signature.error().message.find(c.message), std::string::npos)
        << c.name << ": " << signature.error().message;
  }
}

}  // namespace
}  // namespace varnoke::aws
