/*
 * Tests the SigV4 verification path. parseSigV4Authorization turns an Authorization header into a
 * SigV4Authorization. checkSignedHeaders decides whether the signed names cover host and the
 * header that dates the request. verifySigV4 combines these with a SecretLookup result and a
 * caller-supplied clock. Good requests come from the published vectors, which share one access
 * key, secret, scope and time, so every expected signature is reproducible; refusal cases change
 * one input of a good request and check the S3Code returned. The last test feeds the verifier what
 * aws::signRequest produces.
 */
#include "s3/auth/sigv4_verifier.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aws/request_signer.h"
#include "core/crypto.h"
#include "support/sigv4_vectors.h"

namespace varnoke::s3::auth {
namespace {

using aws::canonicalRequest;
using aws::signatureV4;
using aws::signingKey;
using aws::stringToSign;
using std::chrono::seconds;
using std::chrono::system_clock;
using varnoke::testing::kEmptyHash;
using Vector = varnoke::testing::SigV4Vector;

// The credentials, request date, scope and instant that every published vector was signed with;
// passing kVectorTime as the clock keeps the skew check from refusing them.
constexpr const char* kAccessKey = varnoke::testing::kVectorAccessKey;
constexpr const char* kSecret = varnoke::testing::kVectorSecret;
constexpr const char* kAmzDate = varnoke::testing::kVectorAmzDate;
constexpr const char* kScope = varnoke::testing::kVectorScope;
const system_clock::time_point kVectorTime{varnoke::testing::kVectorTime};

std::vector<Vector> publishedVectors() { return varnoke::testing::publishedSigV4Vectors(); }

// Pairs a vector's headers with the names to sign; the signed-headers test below relies on the
// first name being host.
std::pair<http::Headers, std::vector<std::string>> requestHeaders(const Vector& v) {
  return varnoke::testing::vectorHeaders(v);
}

// Builds the header the parser expects, for example names {"host", "x-amz-date"} with separator ",
// " give "AWS4-HMAC-SHA256 Credential=<key>/<scope>, SignedHeaders=host;x-amz-date,
// Signature=<hex>".
std::string authorizationFor(const Vector& v, const std::vector<std::string>& names,
                             const char* separator = ",") {
  std::string list;
  // Joins with ';' and puts no separator before the first name.
  for (const std::string& n : names) list += (list.empty() ? "" : ";") + n;
  return std::string("AWS4-HMAC-SHA256 Credential=") + kAccessKey + "/" + kScope + separator +
         "SignedHeaders=" + list + separator + "Signature=" + v.signature;
}

TEST(SigV4, ParsesTheAuthorizationHeader) {
  auto parsed = parseSigV4Authorization(
      "AWS4-HMAC-SHA256 Credential=AKID/20130524/eu-west-3/s3/aws4_request, "
      "SignedHeaders=x-amz-date;host;range, Signature=abc");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->accessKey, "AKID");
  EXPECT_EQ(parsed->credentialDate, "20130524");
  EXPECT_EQ(parsed->region, "eu-west-3");
  // The names arrive as "x-amz-date;host;range" but come back sorted, so later comparisons do not
  // depend on header order.
  EXPECT_EQ(parsed->signedHeaders, (std::vector<std::string>{"host", "range", "x-amz-date"}));
  EXPECT_EQ(parsed->signature, "abc");

  struct Case {
    const char* name;
    const char* header;
    bool ok;
  };
  // Pins the grammar: one comma, optionally followed by exactly one space; fields in fixed order;
  // an exact-case algorithm name; a five-part scope ending in s3 and aws4_request. The signature
  // runs to the end of the line, so ", y=z" is kept, but a line feed is refused; empty scope
  // fields still pass at this stage.
  const Case kCases[] = {
      {"no spaces after commas",
       "AWS4-HMAC-SHA256 Credential=a/d/r/s3/aws4_request,"
       "SignedHeaders=host,Signature=x",
       true},
      {"empty scope fields",
       "AWS4-HMAC-SHA256 Credential=///s3/aws4_request,"
       "SignedHeaders=host,Signature=x",
       true},
      {"signature is the rest of the line",
       "AWS4-HMAC-SHA256 Credential=a/d/r/s3/aws4_request,"
       "SignedHeaders=host,Signature=x, y=z",
       true},
      {"another service",
       "AWS4-HMAC-SHA256 Credential=a/d/r/sts/aws4_request,"
       "SignedHeaders=host,Signature=x",
       false},
      {"slash in access key",
       "AWS4-HMAC-SHA256 Credential=a/b/d/r/s3/aws4_request,"
       "SignedHeaders=host,Signature=x",
       false},
      {"two spaces after comma",
       "AWS4-HMAC-SHA256 Credential=a/d/r/s3/aws4_request,  "
       "SignedHeaders=host,Signature=x",
       false},
      {"empty signed headers",
       "AWS4-HMAC-SHA256 Credential=a/d/r/s3/aws4_request,"
       "SignedHeaders=,Signature=x",
       false},
      {"empty signature",
       "AWS4-HMAC-SHA256 Credential=a/d/r/s3/aws4_request,"
       "SignedHeaders=host,Signature=",
       false},
      {"line feed in signature",
       "AWS4-HMAC-SHA256 Credential=a/d/r/s3/aws4_request,"
       "SignedHeaders=host,Signature=x\n",
       false},
      {"fields out of order",
       "AWS4-HMAC-SHA256 SignedHeaders=host,Credential=a/d/r/s3/"
       "aws4_request,Signature=x",
       false},
      {"lower-case algorithm",
       "aws4-hmac-sha256 Credential=a/d/r/s3/aws4_request,"
       "SignedHeaders=host,Signature=x",
       false},
      {"truncated", "AWS4-HMAC-SHA256 Credential=a/d/r/s3/aws4_request", false},
      {"empty", "", false},
  };
  for (const Case& c : kCases) {
    auto result = parseSigV4Authorization(c.header);
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!result) {
      // Every refusal from the parser reports AuthorizationHeaderMalformed, whatever part of the
      // header is wrong.
      EXPECT_EQ(result.error().code, S3Code::AuthorizationHeaderMalformed) << c.name;
    }
  }
}

TEST(SigV4, VerifiesPublishedRequestsAndRefusesAlteredOnes) {
  // Each vector is checked with both separators, so the verifier's result cannot depend on the
  // optional space after commas.
  for (const char* separator : {",", ", "}) {
    for (const Vector& v : publishedVectors()) {
      auto [headers, names] = requestHeaders(v);
      auto auth = parseSigV4Authorization(authorizationFor(v, names, separator));
      ASSERT_TRUE(auth.has_value()) << v.name;
      SignedRequest request{v.method, v.path, v.query, headers, v.host};
      auto context = verifySigV4(*auth, request, std::optional<std::string>(kSecret), kVectorTime);
      ASSERT_TRUE(context.has_value()) << v.name << ": " << context.error().message;
      EXPECT_EQ(context->accessKey, kAccessKey);
      EXPECT_EQ(context->region, "us-east-1");
      EXPECT_EQ(context->credentialDate, "20130524");
      EXPECT_EQ(context->requestTime, kAmzDate);
      EXPECT_EQ(context->signature, v.signature);
      // The returned signing key must equal the one derived independently from the same secret,
      // date and region.
      EXPECT_EQ(context->signingKey, signingKey(kSecret, "20130524", "us-east-1"));
    }
  }

  // The first vector is the base request; each case below changes one of secret, clock, path or
  // signature.
  const Vector v = publishedVectors()[0];
  auto [headers, names] = requestHeaders(v);
  auto auth = *parseSigV4Authorization(authorizationFor(v, names));
  struct Case {
    const char* name;
    SecretLookup secret;
    system_clock::time_point now;
    std::string path;
    std::string signature;
    S3Code expected;
  };
  // The same hex digits in upper case must not match, so the comparison is case-sensitive.
  std::string upper = v.signature;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // The empty-secret case carries a signature that is correct for an empty secret, so its refusal
  // as InvalidAccessKeyId comes from the empty secret itself. 901 seconds is one second more than
  // fifteen minutes after the vector time.
  const Case kCases[] = {
      {"lookup failure", fail("database is locked"), kVectorTime, v.path, v.signature,
       S3Code::InternalError},
      {"no secret", std::optional<std::string>(), kVectorTime, v.path, v.signature,
       S3Code::InvalidAccessKeyId},
      {"empty secret", std::optional<std::string>(""), kVectorTime, v.path,
       signatureV4(signingKey("", "20130524", "us-east-1"),
                   stringToSign(kAmzDate, kScope,
                                canonicalRequest(v.method, v.path, v.query, headers, names, v.host,
                                                 kEmptyHash))),
       S3Code::InvalidAccessKeyId},
      {"15:01 later", std::optional<std::string>(kSecret), kVectorTime + seconds{901}, v.path,
       v.signature, S3Code::RequestTimeTooSkewed},
      {"wrong secret", std::optional<std::string>("other"), kVectorTime, v.path, v.signature,
       S3Code::SignatureDoesNotMatch},
      {"other path", std::optional<std::string>(kSecret), kVectorTime, "/test.txx", v.signature,
       S3Code::SignatureDoesNotMatch},
      {"upper-case hex", std::optional<std::string>(kSecret), kVectorTime, v.path, upper,
       S3Code::SignatureDoesNotMatch},
  };
  for (const Case& c : kCases) {
    // Each case works on its own copy, so an altered signature never leaks into the next case.
    SigV4Authorization altered = auth;
    altered.signature = c.signature;
    SignedRequest request{v.method, c.path, v.query, headers, v.host};
    auto result = verifySigV4(altered, request, c.secret, c.now);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code, c.expected) << c.name;
    if (c.expected == S3Code::InternalError) {
      // A failed secret lookup is reported as InternalError with the lookup's own message passed
      // through unchanged.
      EXPECT_EQ(result.error().message, "database is locked");
    }
  }
}

TEST(SigV4, SignedHeadersMustCoverHostAndTheRequestDate) {
  struct Case {
    const char* name;
    std::vector<std::string> signedNames;
    const char* amzDate;  // nullptr: no x-amz-date header
    const char* date;     // nullptr: no Date header
    bool ok;
  };
  const char* kDate = "Fri, 24 May 2013 00:00:00 GMT";
  // Names are matched without regard to case and only in full, since "hostname" does not count as
  // host. When x-amz-date is present and non-empty it dates the request, otherwise Date does, and
  // whichever one dates it must be among the signed names.
  const Case kCases[] = {
      {"host and x-amz-date", {"host", "x-amz-date"}, kAmzDate, nullptr, true},
      {"names in other letter case", {"Host", "X-Amz-Date"}, kAmzDate, nullptr, true},
      {"host and date, dated by Date", {"date", "host"}, nullptr, kDate, true},
      {"empty x-amz-date leaves Date to date it", {"date", "host"}, "", kDate, true},
      {"both dates, x-amz-date signed", {"host", "x-amz-date"}, kAmzDate, kDate, true},
      {"without host", {"x-amz-content-sha256", "x-amz-date"}, kAmzDate, nullptr, false},
      {"without x-amz-date", {"host", "x-amz-content-sha256"}, kAmzDate, nullptr, false},
      {"date signed but x-amz-date dates it", {"date", "host"}, kAmzDate, kDate, false},
      {"x-amz-date signed but Date dates it", {"host", "x-amz-date"}, nullptr, kDate, false},
      {"a name that only begins with host", {"hostname", "x-amz-date"}, kAmzDate, nullptr, false},
      {"no date header at all", {"host"}, nullptr, nullptr, false},
  };
  for (const Case& c : kCases) {
    http::Headers headers;
    headers.add("Host", "examplebucket.s3.amazonaws.com");
    if (c.amzDate) headers.add("X-Amz-Date", c.amzDate);
    if (c.date) headers.add("Date", c.date);
    auto result = checkSignedHeaders(c.signedNames, headers);
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    if (!result) {
      // Every refusal here is AccessDenied, unlike the malformed-header errors of the parser.
      EXPECT_EQ(result.error().code, S3Code::AccessDenied) << c.name;
    }
  }

  // verifySigV4 refuses such a request before it looks at the secret or the signature, even
  // when the signature itself is right.
  const Vector v = publishedVectors()[0];
  auto [headers, names] = requestHeaders(v);
  // Drops host, which the next line proves is the first name, leaving a list that fails the
  // coverage rule.
  std::vector<std::string> withoutHost(names.begin() + 1, names.end());
  ASSERT_EQ(names.front(), "host");
  // The signature is computed over the reduced list with the right secret, so the refusal can only
  // come from the missing host.
  std::string signature = signatureV4(
      signingKey(kSecret, "20130524", "us-east-1"),
      stringToSign(
          kAmzDate, kScope,
          canonicalRequest(v.method, v.path, v.query, headers, withoutHost, v.host, kEmptyHash)));
  SigV4Authorization auth{kAccessKey, "20130524", "us-east-1", withoutHost, signature};
  SignedRequest request{v.method, v.path, v.query, headers, v.host};
  auto result = verifySigV4(auth, request, std::optional<std::string>(kSecret), kVectorTime);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, S3Code::AccessDenied);
}

TEST(SigV4, AuthSchemeFollowsTheHeaderPrefix) {
  // The scheme depends on the prefix together with the space after it: the algorithm name alone is
  // Unsigned, and "AWS " selects SigV2.
  EXPECT_EQ(authSchemeOf("AWS4-HMAC-SHA256 Credential=x"), AuthScheme::SigV4);
  EXPECT_EQ(authSchemeOf("AWS AKID:sig"), AuthScheme::SigV2);
  EXPECT_EQ(authSchemeOf("AWS4-HMAC-SHA256"), AuthScheme::Unsigned);
  EXPECT_EQ(authSchemeOf("Bearer x"), AuthScheme::Unsigned);
  EXPECT_EQ(authSchemeOf(""), AuthScheme::Unsigned);
}

// What the outbound signer produces, the verifier accepts: both stand on aws/sigv4.h, and
// this holds for paths, parameters and headers that need encoding or trimming.
TEST(SigV4, VerifiesWhatTheSignerSigns) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::vector<http::QueryParams::Param> query;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* payloadHash;
  };
  // The cases cover path characters that need percent-encoding, an unsigned payload, query
  // parameters that are repeated, empty or need sorting, and header values with inner and outer
  // whitespace to trim.
  const Case kCases[] = {
      {"plain object", "GET", "/photos/a.jpg", {}, {}, kEmptyHash},
      {"key needing escapes",
       "PUT",
       "/photos/a b/ü+%/=&.txt",
       {},
       {{"Content-Type", "image/jpeg"}},
       "UNSIGNED-PAYLOAD"},
      {"listing parameters",
       "GET",
       "/photos",
       {{"prefix", "a b/"}, {"delimiter", "/"}, {"max-keys", "2"}, {"encoding-type", "url"}},
       {},
       kEmptyHash},
      {"repeated and empty parameters",
       "POST",
       "/photos/k",
       {{"uploads", ""}, {"b", "2"}, {"b", "1"}},
       {},
       kEmptyHash},
      {"padded header values",
       "PUT",
       "/photos/k",
       {},
       {{"X-Amz-Meta-Note", "  two  words\t "}, {"Range", "bytes=0-9"}},
       kEmptyHash},
  };
  const auto now = system_clock::now();
  // The signer gets whole seconds, matching the second resolution of the request date it writes;
  // the verifier gets the unrounded now, which stays within the skew window.
  const auto signingTime = std::chrono::floor<seconds>(now);
  for (const Case& c : kCases) {
    http::Headers headers;
    // The host carries a port, and the same string is given to the verifier as the request host.
    headers.add("Host", "127.0.0.1:4032");
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    http::QueryParams query(c.query);
    auto signature = aws::signRequest({c.method, c.path, query, headers, c.payloadHash},
                                      {kAccessKey, kSecret, "eu-west-3", "s3"}, signingTime);
    ASSERT_TRUE(signature.has_value()) << c.name << ": " << signature.error().message;
    // Writes the signature headers into the same header set, and the Authorization value read back
    // from it is what the verifier parses.
    aws::addSignatureHeaders(headers, *signature);

    auto parsed = parseSigV4Authorization(headers.get("Authorization"));
    ASSERT_TRUE(parsed.has_value()) << c.name;
    SignedRequest request{c.method, c.path, query, headers, "127.0.0.1:4032"};
    auto verified = verifySigV4(*parsed, request, std::optional<std::string>(kSecret), now);
    ASSERT_TRUE(verified.has_value()) << c.name << ": " << verified.error().message;
    EXPECT_EQ(verified->region, "eu-west-3") << c.name;
    EXPECT_EQ(verified->signature, signature->signature) << c.name;

    // A request altered after signing is refused.
    const std::string otherPath = std::string(c.path) + "x";
    SignedRequest altered{c.method, otherPath, query, headers, "127.0.0.1:4032"};
    auto refused = verifySigV4(*parsed, altered, std::optional<std::string>(kSecret), now);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().code, S3Code::SignatureDoesNotMatch) << c.name;
  }
}

}  // namespace
}  // namespace varnoke::s3::auth
