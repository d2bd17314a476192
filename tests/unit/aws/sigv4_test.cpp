/*
 * Checks the SigV4 helpers against fixed expected outputs. Each shared vector is turned into
 * headers and signed names, then passed through canonicalRequest, stringToSign and signatureV4
 * with one signing key, and the result is compared with the vector's signature. Further tests pin
 * the canonical request text, how path, query and headers are encoded and ordered, a streaming
 * upload seed signature, the service part of scope and key, and amz-date formatting. The secret,
 * scope and amz date come from the support header, so the date and region given to signingKey must
 * agree with kVectorScope.
 */
#include "aws/sigv4.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "support/sigv4_vectors.h"

namespace varnoke::aws {
namespace {

using testing::kEmptyHash;
using testing::kVectorAmzDate;
using testing::kVectorScope;
using testing::kVectorSecret;

TEST(SigV4, SigningFunctionsReproducePublishedSignatures) {
  // The key depends only on secret, date and region, so one key serves every vector; the next line
  // checks that these date and region arguments produce kVectorScope.
  std::string key = signingKey(kVectorSecret, "20130524", "us-east-1");
  EXPECT_EQ(credentialScope("20130524", "us-east-1"), kVectorScope);
  for (const testing::SigV4Vector& v : testing::publishedSigV4Vectors()) {
    auto [headers, names] = testing::vectorHeaders(v);
    // The payload hash argument is the vector's own x-amz-content-sha256 header value, so the last
    // line of the canonical request repeats that header rather than hashing a body.
    std::string canonical = canonicalRequest(v.method, v.path, v.query, headers, names, v.host,
                                             headers.get("x-amz-content-sha256"));
    EXPECT_EQ(signatureV4(key, stringToSign(kVectorAmzDate, kVectorScope, canonical)), v.signature)
        << v.name;
  }
}

TEST(SigV4, CanonicalRequestOfTheRangeExample) {
  // The first vector supplies the host, range, content hash and date headers behind the four
  // signed names in the expected text.
  const testing::SigV4Vector v = testing::publishedSigV4Vectors()[0];
  auto [headers, names] = testing::vectorHeaders(v);
  // The expected layout is method, path, an empty query line, one name:value line per signed
  // header, a blank line closing the header block, the semicolon-joined names, then the payload
  // hash.
  EXPECT_EQ(canonicalRequest("GET", "/test.txt", {}, headers, names, v.host, kEmptyHash),
            std::string("GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\n"
                        "range:bytes=0-9\nx-amz-content-sha256:") +
                kEmptyHash + "\nx-amz-date:20130524T000000Z\n\n" +
                "host;range;x-amz-content-sha256;x-amz-date\n" + kEmptyHash);
}

TEST(SigV4, CanonicalPartsEncodeAndOrderAsSigned) {
  // The space and both bytes of the UTF-8 character become upper-case percent escapes, while ~ . _
  // - and letters stay; slashes are kept as separators, including the trailing one.
  EXPECT_EQ(canonicalPath("/b/a b/ü~x.y_z-/"), "/b/a%20b/%C3%BC~x.y_z-/");
  EXPECT_EQ(canonicalPath("/"), "/");
  // The characters + = & are escaped in paths as well, so a path segment cannot read as query
  // syntax.
  EXPECT_EQ(canonicalPath("/photos/a+b=c&d"), "/photos/a%2Bb%3Dc%26d");
  // Parameters are sorted by name, the two b values keep their input order (2 before 1), an empty
  // value still gets '=', and the space in a value becomes %20.
  EXPECT_EQ(canonicalQuery(http::QueryParams(
                {{"prefix", "a b"}, {"b", "2"}, {"a", "z"}, {"b", "1"}, {"uploads", ""}})),
            "a=z&b=2&b=1&prefix=a%20b&uploads=");

  http::Headers headers;
  headers.add("Host", "ignored.example");
  headers.add("X-Amz-Meta-A", "  padded\t ");
  headers.add("x-amz-meta-a", "second value");
  // The host argument replaces the Host header's value. The first of the two case-differing
  // headers is trimmed of leading and trailing blanks and tabs and is the only value that appears.
  // A signed name with no header still yields an empty line.
  EXPECT_EQ(canonicalHeaders(headers, {"host", "x-amz-meta-a", "x-amz-missing"}, "real.example"),
            "host:real.example\nx-amz-meta-a:padded\nx-amz-missing:\n");
}

TEST(SigV4, ChunkedUploadSeedSignature) {
  http::Headers headers;
  headers.add("Host", "s3.amazonaws.com");
  headers.add("Content-Encoding", "aws-chunked");
  headers.add("Content-Length", "66824");
  headers.add("x-amz-content-sha256", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  headers.add("x-amz-date", kVectorAmzDate);
  headers.add("x-amz-decoded-content-length", "66560");
  headers.add("x-amz-storage-class", "REDUCED_REDUNDANCY");
  // The names are lowercase and sorted, which is the order the canonical header block lists them
  // in.
  std::vector<std::string> names{
      "content-encoding",     "content-length", "host",
      "x-amz-content-sha256", "x-amz-date",     "x-amz-decoded-content-length",
      "x-amz-storage-class"};
  std::string canonical =
      canonicalRequest("PUT", "/examplebucket/chunkObject.txt", {}, headers, names,
                       "s3.amazonaws.com", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  EXPECT_EQ(signatureV4(signingKey(kVectorSecret, "20130524", "us-east-1"),
                        stringToSign(kVectorAmzDate, kVectorScope, canonical)),
            "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9");
}

TEST(SigV4, ScopeAndKeyFollowTheService) {
  // Passing a service puts it in the third field of the scope, before the fixed aws4_request
  // ending.
  EXPECT_EQ(credentialScope("20150830", "us-east-1", "iam"), "20150830/us-east-1/iam/aws4_request");
  // The key derivation example of the general signing documentation (service iam).
  EXPECT_EQ(hexEncode(signingKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830",
                                 "us-east-1", "iam")),
            "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
}

TEST(SigV4, AmzDateOfAUtcTime) {
  // Both the vector time and the plain second counts format as compact UTC with a trailing Z; the
  // third case is the last second of a leap day.
  EXPECT_EQ(amzDateOf(testing::kVectorTime), kVectorAmzDate);
  EXPECT_EQ(amzDateOf(std::chrono::sys_seconds{std::chrono::seconds{0}}), "19700101T000000Z");
  EXPECT_EQ(amzDateOf(std::chrono::sys_seconds{std::chrono::seconds{1709251199}}),
            "20240229T235959Z");
}

}  // namespace
}  // namespace varnoke::aws
