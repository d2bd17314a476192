#include "s3/auth/sigv2.h"

#include <string>

#include <gtest/gtest.h>

namespace varnoke::s3::auth {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr const char* kV2Key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

TEST(SigV2, SignatureOfPublishedStringsToSign) {
  const std::pair<const char*, const char*> kCases[] = {
      {"GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/awsexamplebucket1/photos/puppy.jpg",
       "qgk2+6Sv9/oM7G3qLEjTH1a1l1g="},
      {"PUT\n\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 +0000\n/awsexamplebucket1/photos/puppy.jpg",
       "iqRzw+ileNPu1fhspnRs8nOjjIA="},
      {"GET\n\n\nTue, 27 Mar 2007 19:42:41 +0000\n/awsexamplebucket1/",
       "m0WP8eCtspQl5Ahe6L1SozdX9YA="},
  };
  for (const auto& [toSign, signature] : kCases)
    EXPECT_EQ(signatureV2(kV2Key, toSign), signature) << toSign;
}

TEST(SigV2, StringToSignOrdersHeadersAndSubResources) {
  http::Headers headers;
  headers.add("Content-Type", "image/jpeg");
  headers.add("Content-MD5", "XrY7u+Ae7tCTyyK7j1rNww==");
  headers.add("Date", "Tue, 27 Mar 2007 21:15:45 +0000");
  headers.add("X-Amz-Meta-Color", " blue ");
  headers.add("x-amz-acl", "public-read");
  headers.add("x-amz-meta-color", "red");  // a repeated name signs its first value
  headers.add("X-Other", "not signed");
  http::QueryParams query({{"versionId", "3"}, {"prefix", "x"}, {"uploads", ""}, {"acl", ""}});
  auto time = parseRequestTime(headers.get("Date"));
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(sigv2StringToSign("PUT", headers, "/b/photos/puppy.jpg", query, *time),
            "PUT\nXrY7u+Ae7tCTyyK7j1rNww==\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 GMT\n"
            "x-amz-acl:public-read\nx-amz-meta-color:blue\n"
            "/b/photos/puppy.jpg?acl&uploads&versionId=3");

  EXPECT_EQ(
      sigv2CanonicalResource("/b/k", http::QueryParams({{"partNumber", "2"}, {"uploadId", "u1"}})),
      "/b/k?partNumber=2&uploadId=u1");
  EXPECT_EQ(sigv2CanonicalResource("/b/", http::QueryParams({{"max-keys", "2"}, {"marker", "a"}})),
            "/b/");
}

TEST(SigV2, CanonicalResourcesTriedDocumentedListFirst) {
  using Q = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* path;
    Q query;
    std::vector<std::string> resources;
  };
  const Case cases[] = {
      {"plain listing", "/b/", {{"prefix", "a"}}, {"/b/"}},
      {"multi-object delete", "/b/", {{"delete", ""}}, {"/b/", "/b/?delete", "/b/?delete?delete"}},
      {"initiate upload, botocore doubles the selector",
       "/b/k",
       {{"uploads", ""}},
       {"/b/k?uploads", "/b/k?uploads?uploads"}},
      {"response overrides and tagging in byte order",
       "/b/k",
       {{"versionId", "v1"}, {"response-content-type", "text/plain"}, {"tagging", ""}},
       {"/b/k?versionId=v1", "/b/k?response-content-type=text/plain&tagging&versionId=v1",
        "/b/k?tagging?response-content-type=text/plain&tagging&versionId=v1"}},
      {"cors and website", "/b", {{"website", ""}, {"cors", ""}},
       {"/b", "/b?cors&website", "/b?cors?cors&website", "/b?website?cors&website"}},
  };
  for (const Case& c : cases) {
    http::QueryParams query(std::vector<http::QueryParams::Param>(c.query.begin(), c.query.end()));
    EXPECT_EQ(sigv2CanonicalResources(c.path, query), c.resources) << c.name;
  }
}

TEST(SigV2, VerifiesEachResourceAClientSigns) {
  http::Headers headers;
  headers.add("Date", "Tue, 27 Mar 2007 19:36:42 GMT");
  http::QueryParams query(std::vector<http::QueryParams::Param>{{"delete", ""}});
  const system_clock::time_point now{seconds{1175024202}};
  SignedRequest request{"POST", "/b/", query, headers, "localhost"};
  const std::string head = "POST\n\n\nTue, 27 Mar 2007 19:36:42 GMT\n";
  for (const char* resource : {"/b/", "/b/?delete", "/b/?delete?delete"}) {
    auto ok = verifySigV2({"AKID", signatureV2(kV2Key, head + resource)}, request,
                          std::optional<std::string>(kV2Key), now);
    EXPECT_TRUE(ok.has_value()) << resource;
  }
  for (const char* resource : {"/b/?delete=", "/b/?uploads", "/b/?delete&delete"}) {
    auto refused = verifySigV2({"AKID", signatureV2(kV2Key, head + resource)}, request,
                               std::optional<std::string>(kV2Key), now);
    ASSERT_FALSE(refused.has_value()) << resource;
    EXPECT_EQ(refused.error().code, S3Code::AccessDenied) << resource;
  }
}

TEST(SigV2, ParsesTheAuthorizationHeader) {
  struct Case {
    const char* header;
    bool ok;
    const char* accessKey;
    const char* signature;
  };
  const Case kCases[] = {
      {"AWS AKID:c2lnbmF0dXJl", true, "AKID", "c2lnbmF0dXJl"},
      {"AWS :sig", true, "", "sig"},
      {"AWS key:", true, "key", ""},
      {"AWS a:b:c", true, "a", "b:c"},
      {"AWS key", false, "", ""},
      {"AWS key:sig\n", false, "", ""},
      {"AWSkey:sig", false, "", ""},
      {"aws key:sig", false, "", ""},
  };
  for (const Case& c : kCases) {
    auto parsed = parseSigV2Authorization(c.header);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.header;
    if (parsed) {
      EXPECT_EQ(parsed->accessKey, c.accessKey) << c.header;
      EXPECT_EQ(parsed->signature, c.signature) << c.header;
    } else {
      EXPECT_EQ(parsed.error().code, S3Code::InvalidArgument) << c.header;
    }
  }
}

TEST(SigV2, VerifiesARequestAndMapsEachFailure) {
  http::Headers headers;
  headers.add("Date", "Tue, 27 Mar 2007 19:36:42 GMT");
  headers.add("x-amz-meta-color", "blue");
  http::QueryParams query;
  const system_clock::time_point now{seconds{1175024202}};
  SignedRequest request{"GET", "/photos/puppy.jpg", query, headers, "localhost"};
  auto time = parseRequestTime(headers.get("Date"));
  std::string good =
      signatureV2(kV2Key, sigv2StringToSign("GET", headers, "/photos/puppy.jpg", query, *time));
  std::string underEmptySecret =
      signatureV2("", sigv2StringToSign("GET", headers, "/photos/puppy.jpg", query, *time));

  auto ok = verifySigV2({"AKID", good}, request, std::optional<std::string>(kV2Key), now);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(*ok, "AKID");

  struct Case {
    const char* name;
    SecretLookup secret;
    system_clock::time_point now;
    std::string signature;
    S3Code expected;
  };
  const Case kCases[] = {
      {"lookup failure", fail("disk I/O error"), now, good, S3Code::InternalError},
      {"no secret", std::optional<std::string>(), now, good, S3Code::InvalidAccessKeyId},
      {"empty secret", std::optional<std::string>(""), now, underEmptySecret,
       S3Code::InvalidAccessKeyId},
      {"skewed", std::optional<std::string>(kV2Key), now + seconds{3600}, good,
       S3Code::RequestTimeTooSkewed},
      {"wrong signature", std::optional<std::string>(kV2Key), now, good + "x",
       S3Code::AccessDenied},
      {"wrong secret", std::optional<std::string>("other"), now, good, S3Code::AccessDenied},
  };
  for (const Case& c : kCases) {
    auto result = verifySigV2({"AKID", c.signature}, request, c.secret, c.now);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code, c.expected) << c.name;
  }
}

TEST(SigV2, AcceptsTheDateLineAsSentWhenXAmzDateDatesTheRequest) {
  // s3cmd dates its requests with x-amz-date and signs an empty Date line.
  http::Headers headers;
  headers.add("x-amz-date", "Tue, 27 Mar 2007 19:36:42 +0000");
  http::QueryParams query;
  const system_clock::time_point now{seconds{1175024202}};
  SignedRequest request{"GET", "/photos/puppy.jpg", query, headers, "localhost"};
  std::string signature =
      signatureV2(kV2Key, sigv2StringToSign("GET", headers, "/photos/puppy.jpg", query, ""));
  auto ok = verifySigV2({"AKID", signature}, request, std::optional<std::string>(kV2Key), now);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;

  std::string otherDate = signatureV2(
      kV2Key, sigv2StringToSign("GET", headers, "/photos/puppy.jpg", query, "Mon, 26 Mar 2007"));
  auto refused = verifySigV2({"AKID", otherDate}, request, std::optional<std::string>(kV2Key), now);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, S3Code::AccessDenied);
}

}  // namespace
}  // namespace varnoke::s3::auth
