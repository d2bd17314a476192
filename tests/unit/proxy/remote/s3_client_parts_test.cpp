/*
 * Exercises the S3 client's helper pieces on their own, with no network: reading an endpoint
 * string into an origin and a base path, rewriting RFC 3339 timestamps as UTC, parsing
 * ListObjectsV2 and error XML replies, and formatting an S3ClientError as one line of text. Most
 * tests are tables in which a null expected value means the input must be refused. Each failure
 * message names the input that caused it, so a single bad row is easy to find.
 */
#include <string>

#include <gtest/gtest.h>

#include "proxy/remote/remote_endpoint.h"
#include "proxy/remote/remote_time.h"
#include "proxy/remote/s3_client_error.h"
#include "proxy/remote/s3_replies.h"

namespace varnoke::proxy {
namespace {

// The table fixes these rules. An empty endpoint falls back to the AWS origin, and a missing
// scheme means https. The scheme is lowercased but the host keeps its case. A trailing slash is
// dropped, and the base path is percent-decoded (%7E becomes ~). Other schemes, a missing host,
// user info, a query, a fragment, spaces, CR/LF and bad escapes are all refused.
TEST(RemoteEndpoint, ReadsSchemeHostAndBasePath) {
  struct Case {
    const char* endpoint;
    const char* origin;  // nullptr: refused
    const char* basePath;
  };
  const Case kCases[] = {
      {"", "https://s3.amazonaws.com", ""},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000", ""},
      {"HTTPS://Example.com/", "https://Example.com", ""},
      {"minio.local:9000", "https://minio.local:9000", ""},
      {"s3.example.com", "https://s3.example.com", ""},
      {"http://[::1]:8080/base/%7Euser/", "http://[::1]:8080", "/base/~user"},
      {"ftp://host", nullptr, ""},
      {"file:///etc/passwd", nullptr, ""},
      {"http://", nullptr, ""},
      {"http://user:pw@host", nullptr, ""},
      {"http://host/?x=1", nullptr, ""},
      {"http://host/#f", nullptr, ""},
      {"http://ho st", nullptr, ""},
      {"http://host\r\nX: y", nullptr, ""},
      {"http://host/%zz", nullptr, ""},
      {":9000", nullptr, ""},
  };
  for (const Case& c : kCases) {
    auto parsed = parseRemoteEndpoint(c.endpoint);
    if (!c.origin) {
      EXPECT_FALSE(parsed) << c.endpoint;
      continue;
    }
    // The streamed message, including parsed.error(), is only evaluated when the assertion fails,
    // which is exactly when parsed holds an error; ASSERT also stops the loop before parsed-> is
    // used.
    ASSERT_TRUE(parsed) << c.endpoint << ": " << parsed.error().message;
    EXPECT_EQ(parsed->origin(), c.origin) << c.endpoint;
    EXPECT_EQ(parsed->basePath, c.basePath) << c.endpoint;
  }
}

// Zero fractions are dropped and trailing zeros are trimmed (.120 becomes .12). Offsets are folded
// into UTC: 01:50:30.5+02:00 moves back to 23:50:30.5 the day before, and 23:30-01:00 rolls into
// the next year. A space separator, a missing zone, a dot with no digits, month 13 and HTTP-date
// text are all refused.
TEST(RemoteTime, WritesUtcWithFractionsOnlyWhenNotZero) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: not a date-time
  };
  const Case kCases[] = {
      {"2009-10-12T17:50:30.000Z", "2009-10-12T17:50:30Z"},
      {"2009-10-12T17:50:30Z", "2009-10-12T17:50:30Z"},
      {"2009-10-12T17:50:30.120Z", "2009-10-12T17:50:30.12Z"},
      {"2009-10-12T01:50:30.5+02:00", "2009-10-11T23:50:30.5Z"},
      {"2009-12-31T23:30:00-01:00", "2010-01-01T00:30:00Z"},
      {"2009-10-12 17:50:30Z", nullptr},
      {"2009-10-12T17:50:30", nullptr},
      {"2009-10-12T17:50:30.Z", nullptr},
      {"2009-13-12T17:50:30Z", nullptr},
      {"Mon, 12 Oct 2009 17:50:30 GMT", nullptr},
  };
  for (const Case& c : kCases) {
    auto out = rfc3339Utc(c.in);
    if (!c.out) {
      EXPECT_FALSE(out) << c.in;
    } else {
      // value_or keeps a refused parse from throwing, and shows it as "-" in the mismatch message.
      EXPECT_EQ(out.value_or("-"), c.out) << c.in;
    }
  }
}

TEST(S3Replies, ReadsTheListingInOrderAndDecodesUrlEncodedKeys) {
  // XML entities in keys are decoded. The ETag keeps its quotes. Entries stay in document order
  // ("z ..." before "a"), not sorted. The second entry shows that a missing ETag is accepted.
  auto page = parseListObjectsV2(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>b</Name><Prefix></Prefix><KeyCount>2</KeyCount><IsTruncated>true</IsTruncated>
  <NextContinuationToken>tok</NextContinuationToken>
  <Contents><Key>z &amp; &lt;b&gt;</Key><Size>12</Size>
    <LastModified>2024-01-02T03:04:05.000Z</LastModified><ETag>"e1"</ETag></Contents>
  <Contents><Key>a</Key><Size>0</Size><LastModified>2024-01-02T03:04:05Z</LastModified></Contents>
</ListBucketResult>)");
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->contents.size(), 2u);
  EXPECT_EQ(page->contents[0].key, "z & <b>");
  EXPECT_EQ(page->contents[0].size, 12);
  EXPECT_EQ(page->contents[0].etag, "\"e1\"");
  EXPECT_EQ(page->contents[1].key, "a");
  EXPECT_TRUE(page->isTruncated);
  EXPECT_EQ(page->nextContinuationToken, "tok");

  // With EncodingType url, keys are form-decoded: %20 and a bare '+' both become a space, while
  // %2B becomes a literal '+'.
  auto encoded = parseListObjectsV2(
      "<ListBucketResult><EncodingType>url</EncodingType><Contents><Key>a%20b%2Bc+d</Key>"
      "<Size>1</Size></Contents></ListBucketResult>");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->contents[0].key, "a b+c d");

  // A result with no Contents is an empty page, not an error.
  auto empty = parseListObjectsV2("<ListBucketResult><Name>b</Name></ListBucketResult>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->contents.empty());

  // Refused: empty or non-XML text, a root other than ListBucketResult, a Contents entry without a
  // Key, and a Size that is negative or not a number.
  for (const char* bad :
       {"", "not xml", "<Error><Code>x</Code></Error>",
        "<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>",
        "<ListBucketResult><Contents><Key>k</Key><Size>-1</Size></Contents>"
        "</ListBucketResult>",
        "<ListBucketResult><Contents><Key>k</Key><Size>x</Size></Contents>"
        "</ListBucketResult>"}) {
    EXPECT_FALSE(parseListObjectsV2(bad)) << bad;
  }
}

// Only an Error root is accepted; an HTML gateway page or another S3 result document gives no
// value.
TEST(S3Replies, ReadsErrorDocumentsOnly) {
  auto doc = parseErrorDocument(
      "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>gone</Message>"
      "<RequestId>r1</RequestId><HostId>h1</HostId></Error>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->code, "NoSuchKey");
  EXPECT_EQ(doc->message, "gone");
  EXPECT_EQ(doc->requestId, "r1");
  EXPECT_EQ(doc->hostId, "h1");
  EXPECT_FALSE(parseErrorDocument(""));
  EXPECT_FALSE(parseErrorDocument("<html>502</html>"));
  EXPECT_FALSE(parseErrorDocument("<CopyObjectResult><ETag>x</ETag></CopyObjectResult>"));
}

// The format is "Code: Message", then a parenthesis holding the status and whichever ids are set.
// The parenthesis is omitted when the status is 0 and both ids are empty. An empty code reads
// UnknownError, and each CR or LF becomes a space, so "two\r\nlines" becomes "two  lines" with two
// spaces.
TEST(S3ClientError, IsOneLineWithTheKnownParts) {
  struct Case {
    S3ClientError error;
    const char* text;
  };
  const Case kCases[] = {
      {{"NoSuchBucket", "The specified bucket does not exist", 404, "r1", "h1"},
       "NoSuchBucket: The specified bucket does not exist (status code: 404, request id: r1, "
       "host id: h1)"},
      {{"AccessDenied", "Access Denied", 403, "", ""},
       "AccessDenied: Access Denied (status code: 403)"},
      {{"RequestError", "send request failed", 0, "", ""}, "RequestError: send request failed"},
      {{"", "two\r\nlines", 500, "a\nb", ""},
       "UnknownError: two  lines (status code: 500, request id: a b)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.error.text(), c.text);
  // A 10000-character message must come out under 1000 characters, so the text is capped.
  S3ClientError huge{"X", std::string(10000, 'm'), 0, {}, {}};
  EXPECT_LT(huge.text().size(), 1000u);
}

}  // namespace
}  // namespace varnoke::proxy
