#include "s3/auth/sigv4.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto.h"

namespace varnoke::s3::auth {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr const char* kAccessKey = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAmzDate = "20130524T000000Z";
constexpr const char* kScope = "20130524/us-east-1/s3/aws4_request";
const system_clock::time_point kVectorTime{seconds{1369353600}};  // 2013-05-24T00:00:00Z

struct Vector {
  const char* name;
  const char* method;
  const char* path;
  http::QueryParams query;
  std::vector<std::pair<const char*, const char*>> headers;  // signed, names lower case
  const char* host;
  const char* signature;
};

std::vector<Vector> publishedVectors() {
  const char* kHost = "examplebucket.s3.amazonaws.com";
  return {
      {"GET object with Range",
       "GET",
       "/test.txt",
       {},
       {{"range", "bytes=0-9"}, {"x-amz-content-sha256", kEmptyHash}, {"x-amz-date", kAmzDate}},
       kHost,
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       "PUT",
       "/test$file.text",
       {},
       {{"date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"x-amz-content-sha256",
         "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
        {"x-amz-date", kAmzDate},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       kHost,
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle",
       "GET",
       "/",
       http::QueryParams(std::vector<http::QueryParams::Param>{{"lifecycle", ""}}),
       {{"x-amz-content-sha256", kEmptyHash}, {"x-amz-date", kAmzDate}},
       kHost,
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket listing",
       "GET",
       "/",
       http::QueryParams({{"max-keys", "2"}, {"prefix", "J"}}),
       {{"x-amz-content-sha256", kEmptyHash}, {"x-amz-date", kAmzDate}},
       kHost,
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
}

// Headers as a client sends them (mixed case, the host among them) and the sorted signed names.
std::pair<http::Headers, std::vector<std::string>> requestHeaders(const Vector& v) {
  http::Headers headers;
  std::vector<std::string> names{"host"};
  headers.add("Host", v.host);
  for (const auto& [name, value] : v.headers) {
    std::string sent = name;
    sent[0] = static_cast<char>(toupper(sent[0]));
    headers.add(sent, value);
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return {headers, names};
}

std::string authorizationFor(const Vector& v, const std::vector<std::string>& names,
                             const char* separator = ",") {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ";") + n;
  return std::string("AWS4-HMAC-SHA256 Credential=") + kAccessKey + "/" + kScope + separator +
         "SignedHeaders=" + list + separator + "Signature=" + v.signature;
}

TEST(SigV4, SigningFunctionsReproducePublishedSignatures) {
  std::string key = signingKey(kSecret, "20130524", "us-east-1");
  for (const Vector& v : publishedVectors()) {
    auto [headers, names] = requestHeaders(v);
    std::string canonical = canonicalRequest(v.method, v.path, v.query, headers, names, v.host,
                                             headers.get("x-amz-content-sha256"));
    EXPECT_EQ(signatureV4(key, stringToSign(kAmzDate, kScope, canonical)), v.signature) << v.name;
  }
}

TEST(SigV4, CanonicalRequestOfTheRangeExample) {
  const Vector v = publishedVectors()[0];
  auto [headers, names] = requestHeaders(v);
  EXPECT_EQ(canonicalRequest("GET", "/test.txt", {}, headers, names, v.host, kEmptyHash),
            std::string("GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\n"
                        "range:bytes=0-9\nx-amz-content-sha256:") +
                kEmptyHash + "\nx-amz-date:20130524T000000Z\n\n" +
                "host;range;x-amz-content-sha256;x-amz-date\n" + kEmptyHash);
}

TEST(SigV4, CanonicalPartsEncodeAndOrderAsSigned) {
  EXPECT_EQ(canonicalPath("/b/a b/ü~x.y_z-/"), "/b/a%20b/%C3%BC~x.y_z-/");
  EXPECT_EQ(canonicalPath("/"), "/");
  EXPECT_EQ(canonicalPath("/photos/a+b=c&d"), "/photos/a%2Bb%3Dc%26d");
  EXPECT_EQ(canonicalQuery(http::QueryParams(
                {{"prefix", "a b"}, {"b", "2"}, {"a", "z"}, {"b", "1"}, {"uploads", ""}})),
            "a=z&b=2&b=1&prefix=a%20b&uploads=");

  http::Headers headers;
  headers.add("Host", "ignored.example");
  headers.add("X-Amz-Meta-A", "  padded\t ");
  headers.add("x-amz-meta-a", "second value");
  EXPECT_EQ(canonicalHeaders(headers, {"host", "x-amz-meta-a", "x-amz-missing"}, "real.example"),
            "host:real.example\nx-amz-meta-a:padded\nx-amz-missing:\n");
}

TEST(SigV4, ParsesTheAuthorizationHeader) {
  auto parsed = parseSigV4Authorization(
      "AWS4-HMAC-SHA256 Credential=AKID/20130524/eu-west-3/s3/aws4_request, "
      "SignedHeaders=x-amz-date;host;range, Signature=abc");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->accessKey, "AKID");
  EXPECT_EQ(parsed->credentialDate, "20130524");
  EXPECT_EQ(parsed->region, "eu-west-3");
  EXPECT_EQ(parsed->signedHeaders, (std::vector<std::string>{"host", "range", "x-amz-date"}));
  EXPECT_EQ(parsed->signature, "abc");

  struct Case {
    const char* name;
    const char* header;
    bool ok;
  };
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
      EXPECT_EQ(result.error().code, S3Code::AuthorizationHeaderMalformed) << c.name;
    }
  }
}

TEST(SigV4, VerifiesPublishedRequestsAndRefusesAlteredOnes) {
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
      EXPECT_EQ(context->signingKey, signingKey(kSecret, "20130524", "us-east-1"));
    }
  }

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
  std::string upper = v.signature;
  for (char& c : upper) c = static_cast<char>(toupper(c));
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
    SigV4Authorization altered = auth;
    altered.signature = c.signature;
    SignedRequest request{v.method, c.path, v.query, headers, v.host};
    auto result = verifySigV4(altered, request, c.secret, c.now);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code, c.expected) << c.name;
    if (c.expected == S3Code::InternalError) {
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
      EXPECT_EQ(result.error().code, S3Code::AccessDenied) << c.name;
    }
  }

  // verifySigV4 refuses such a request before it looks at the secret or the signature, even
  // when the signature itself is right.
  const Vector v = publishedVectors()[0];
  auto [headers, names] = requestHeaders(v);
  std::vector<std::string> withoutHost(names.begin() + 1, names.end());
  ASSERT_EQ(names.front(), "host");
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

TEST(SigV4, ChunkedUploadSeedSignature) {
  http::Headers headers;
  headers.add("Host", "s3.amazonaws.com");
  headers.add("Content-Encoding", "aws-chunked");
  headers.add("Content-Length", "66824");
  headers.add("x-amz-content-sha256", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  headers.add("x-amz-date", kAmzDate);
  headers.add("x-amz-decoded-content-length", "66560");
  headers.add("x-amz-storage-class", "REDUCED_REDUNDANCY");
  std::vector<std::string> names{
      "content-encoding",     "content-length", "host",
      "x-amz-content-sha256", "x-amz-date",     "x-amz-decoded-content-length",
      "x-amz-storage-class"};
  std::string canonical =
      canonicalRequest("PUT", "/examplebucket/chunkObject.txt", {}, headers, names,
                       "s3.amazonaws.com", "STREAMING-AWS4-HMAC-SHA256-PAYLOAD");
  EXPECT_EQ(signatureV4(signingKey(kSecret, "20130524", "us-east-1"),
                        stringToSign(kAmzDate, kScope, canonical)),
            "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9");
}

TEST(SigV4, RequestVarsRoundTrip) {
  SigV4Context context{"AKID",  "us-east-1", "20130524", "abc", std::string("\x00\xff k", 4),
                       kAmzDate};
  RequestVars vars;
  recordSigV4Vars(context, vars);
  EXPECT_EQ(vars["authMethod"], "v4");
  EXPECT_EQ(vars["authAccessKey"], "AKID");
  auto back = sigV4FromVars(vars);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->signingKey, context.signingKey);
  EXPECT_EQ(back->scope(), "20130524/us-east-1/s3/aws4_request");
  EXPECT_EQ(back->requestTime, kAmzDate);

  vars["authMethod"] = "v2";
  EXPECT_FALSE(sigV4FromVars(vars).has_value());
}

TEST(SigV4, AuthSchemeFollowsTheHeaderPrefix) {
  EXPECT_EQ(authSchemeOf("AWS4-HMAC-SHA256 Credential=x"), AuthScheme::SigV4);
  EXPECT_EQ(authSchemeOf("AWS AKID:sig"), AuthScheme::SigV2);
  EXPECT_EQ(authSchemeOf("AWS4-HMAC-SHA256"), AuthScheme::Unsigned);
  EXPECT_EQ(authSchemeOf("Bearer x"), AuthScheme::Unsigned);
  EXPECT_EQ(authSchemeOf(""), AuthScheme::Unsigned);
}

}  // namespace
}  // namespace varnoke::s3::auth
