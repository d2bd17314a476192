/*
 * Golden-text tests for the XML reply bodies. Each writer runs inside reply(), which writes the
 * declaration and checks that every element was closed, and the result is compared byte for byte
 * with the expected text. They cover ETag quoting, XML escaping, time formats, and
 * ListBucketResult in both versions, with and without URL encoding, plus the URI encoding that
 * listings use.
 */
#include "s3/protocol/documents.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "http/url.h"
#include "s3/protocol/etag.h"
#include "s3/protocol/list_bucket_result.h"

namespace varnoke::s3 {
namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// This namespace attribute is on every root element here except Error.
const std::string kNs = " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";

// duration_cast truncates any part of the nanoseconds finer than TimePoint's tick.
TimePoint timeAt(int64_t seconds, int64_t nanos = 0) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

// A full reply body: the declaration line, then the document.
std::string reply(const std::function<void(XmlWriter&)>& write) {
  std::string out;
  XmlWriter w(out);
  w.declaration();
  write(w);
  // A depth of zero after the writer returns means every element it opened was closed.
  EXPECT_EQ(w.depth(), 0u) << "document left elements open";
  return out;
}

TEST(QuoteEtag, QuotesUnlessAlreadyQuoted) {
  // A value that already starts with a quote is returned unchanged, even "\"open" with no closing
  // quote; anything else is wrapped, including the empty string and the W/ form.
  EXPECT_EQ(quoteEtag("abc"), "\"abc\"");
  EXPECT_EQ(quoteEtag(""), "\"\"");
  EXPECT_EQ(quoteEtag("\"abc\""), "\"abc\"");
  EXPECT_EQ(quoteEtag("\"open"), "\"open");
  EXPECT_EQ(quoteEtag("W/\"x\""), "\"W/\"x\"\"");
}

TEST(Documents, MatchGoldenTexts) {
  struct Case {
    const char* name;
    std::function<void(XmlWriter&)> write;
    std::string expected;
  };
  const Case kCases[] = {
      {"ListAllMyBucketsResult",
       [](XmlWriter& w) {
         // 1709622489.6 s is 07:08:09.6, yet the expected date is 07:08:10Z: bucket dates are
         // rounded to whole seconds, and "&" in a name becomes &amp;.
         writeListAllMyBucketsResult(
             w, {"alice", "alice"},
             {{"photos", timeAt(1709622489, 600000000)}, {"a&b", timeAt(0)}});
       },
       kDecl + "<ListAllMyBucketsResult" + kNs +
           "><Owner><ID>alice</ID><DisplayName>alice</DisplayName></Owner><Buckets>"
           "<Bucket><Name>photos</Name><CreationDate>2024-03-05T07:08:10Z</CreationDate></Bucket>"
           "<Bucket><Name>a&amp;b</Name><CreationDate>1970-01-01T00:00:00Z</CreationDate></Bucket>"
           "</Buckets></ListAllMyBucketsResult>"},
      {"ListAllMyBucketsResult without buckets",
       [](XmlWriter& w) {
         // With no buckets, an empty Buckets element is still written.
         writeListAllMyBucketsResult(w, {"bob", "bob"}, {});
       },
       kDecl + "<ListAllMyBucketsResult" + kNs +
           "><Owner><ID>bob</ID><DisplayName>bob</DisplayName></Owner><Buckets></Buckets>"
           "</ListAllMyBucketsResult>"},
      {"LocationConstraint", [](XmlWriter& w) { writeLocationConstraint(w, "us-east-1"); },
       kDecl + "<LocationConstraint" + kNs + ">us-east-1</LocationConstraint>"},
      {"VersioningConfiguration without status",
       [](XmlWriter& w) { writeVersioningConfiguration(w, ""); },
       kDecl + "<VersioningConfiguration" + kNs + "></VersioningConfiguration>"},
      {"VersioningConfiguration with status",
       [](XmlWriter& w) { writeVersioningConfiguration(w, "Enabled"); },
       kDecl + "<VersioningConfiguration" + kNs +
           "><Status>Enabled</Status></VersioningConfiguration>"},
      {"InitiateMultipartUploadResult",
       [](XmlWriter& w) {
         // The "<" and ">" in the key are escaped as &lt; and &gt;.
         writeInitiateMultipartUploadResult(w, "photos", "dir/big <1>.iso", "17e3c0a1b2c3d4e5");
       },
       kDecl + "<InitiateMultipartUploadResult" + kNs +
           "><Bucket>photos</Bucket><Key>dir/big &lt;1&gt;.iso</Key>"
           "<UploadId>17e3c0a1b2c3d4e5</UploadId></InitiateMultipartUploadResult>"},
      {"CompleteMultipartUploadResult",
       [](XmlWriter& w) {
         // An empty location is still written as an empty element, and the ETag is quoted, with
         // each quote written as &#34;.
         writeCompleteMultipartUploadResult(w, "", "photos", "big.iso", "17e3c0a1b2c3d4e5-3");
       },
       kDecl + "<CompleteMultipartUploadResult" + kNs +
           "><Location></Location><Bucket>photos</Bucket><Key>big.iso</Key>"
           "<ETag>&#34;17e3c0a1b2c3d4e5-3&#34;</ETag></CompleteMultipartUploadResult>"},
      {"CopyObjectResult keeps the tag unquoted and the time unrounded",
       [](XmlWriter& w) { writeCopyObjectResult(w, timeAt(1709622489, 250000000), "abc"); },
       kDecl + "<CopyObjectResult" + kNs +
           "><LastModified>2024-03-05T07:08:09.25Z</LastModified><ETag>abc</ETag>"
           "</CopyObjectResult>"},
      {"CopyPartResult quotes the tag",
       [](XmlWriter& w) { writeCopyPartResult(w, timeAt(1709622489), "part-2"); },
       kDecl + "<CopyPartResult" + kNs +
           "><LastModified>2024-03-05T07:08:09Z</LastModified><ETag>&#34;part-2&#34;</ETag>"
           "</CopyPartResult>"},
      {"DeleteResult",
       [](XmlWriter& w) {
         // An empty version id writes no Version element; each error entry carries its code and
         // that code's standard message.
         writeDeleteResult(w, {{"a.jpg", ""}, {"b.jpg", "3"}},
                           {{"c.jpg", s3Error(S3Code::AccessDenied)}});
       },
       kDecl + "<DeleteResult" + kNs +
           "><Deleted><Key>a.jpg</Key></Deleted>"
           "<Deleted><Key>b.jpg</Key><Version>3</Version></Deleted>"
           "<Error><Key>c.jpg</Key><Code>AccessDenied</Code><Message>Access Denied</Message>"
           "</Error></DeleteResult>"},
      {"DeleteResult quiet and clean", [](XmlWriter& w) { writeDeleteResult(w, {}, {}); },
       kDecl + "<DeleteResult" + kNs + "></DeleteResult>"},
      {"Error has no namespace",
       [](XmlWriter& w) {
         writeErrorDocument(w, s3Error(S3Code::NoSuchKey), "/photos/a&b.jpg",
                            "0f8e4a2c-1d3b-4c5e-9f7a-6b8c9d0e1f2a");
       },
       kDecl + "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message>"
               "<Resource>/photos/a&amp;b.jpg</Resource>"
               "<RequestId>0f8e4a2c-1d3b-4c5e-9f7a-6b8c9d0e1f2a</RequestId></Error>"},
      {"Error of an unroutable request with an internal message",
       [](XmlWriter& w) {
         // An internal message is written as given, with LF as &#xA; and the apostrophe as &#39;;
         // an empty request id still gives an empty element.
         writeErrorDocument(w, s3Error(S3Code::InternalError, "disk I/O error\n'x'"), "/x", "");
       },
       kDecl + "<Error><Code>InternalError</Code><Message>disk I/O error&#xA;&#39;x&#39;</Message>"
               "<Resource>/x</Resource><RequestId></RequestId></Error>"},
  };
  for (const Case& c : kCases) EXPECT_EQ(reply(c.write), c.expected) << c.name;
}

TEST(ListBucketResult, MatchesGoldenText) {
  std::string body = reply([](XmlWriter& w) {
    ListBucketResultWriter list(w, false);
    // Entries are written in the order they are added; end() then writes the closing fields in
    // alphabetical order by element name.
    list.begin();
    // 700000000 ns rounds 07:08:09.7 up to 07:08:10Z, and an empty ETag is written as a quoted
    // empty string.
    list.addContents({"a.jpg", timeAt(1709622489, 700000000), "abc", 12, "STANDARD",
                      ListOwner{"alice", "alice"}});
    list.addContents(
        {"b&c.txt", timeAt(1709622489), "", 0, "STANDARD", ListOwner{"alice", "alice"}});
    list.addCommonPrefix({"docs/", ListOwner{"alice", "alice"}});
    // The fields in order: name, prefix, marker, delimiter, next marker, max keys, truncated.
    list.end({"photos", "", "b", "/", "", 1000, false});
  });
  EXPECT_EQ(body,
            kDecl + "<ListBucketResult" + kNs +
                "><Contents><Key>a.jpg</Key><LastModified>2024-03-05T07:08:10Z</LastModified>"
                "<ETag>&#34;abc&#34;</ETag><Size>12</Size><StorageClass>STANDARD</StorageClass>"
                "<Owner><ID>alice</ID><DisplayName>alice</DisplayName></Owner></Contents>"
                "<Contents><Key>b&amp;c.txt</Key><LastModified>2024-03-05T07:08:09Z"
                "</LastModified><ETag>&#34;&#34;</ETag><Size>0</Size>"
                "<StorageClass>STANDARD</StorageClass>"
                "<Owner><ID>alice</ID><DisplayName>alice</DisplayName></Owner></Contents>"
                "<CommonPrefixes><Prefix>docs/</Prefix>"
                "<Owner><ID>alice</ID><DisplayName>alice</DisplayName></Owner>"
                "</CommonPrefixes>"
                "<Delimiter>/</Delimiter><IsTruncated>false</IsTruncated><Marker>b</Marker>"
                "<MaxKeys>1000</MaxKeys><Name>photos</Name><Prefix></Prefix>"
                "</ListBucketResult>");
}

TEST(ListBucketResult, LeavesOutEmptyDelimiterAndWritesNextMarker) {
  std::string body = reply([](XmlWriter& w) {
    ListBucketResultWriter list(w, false);
    list.begin();
    // An empty delimiter is left out, an empty marker is still written, and NextMarker appears
    // only when it is not empty.
    list.end({"photos", "docs/", "", "", "docs/z", 1, true});
  });
  EXPECT_EQ(body, kDecl + "<ListBucketResult" + kNs +
                      "><IsTruncated>true</IsTruncated><Marker></Marker><MaxKeys>1</MaxKeys>"
                      "<Name>photos</Name><NextMarker>docs/z</NextMarker><Prefix>docs/</Prefix>"
                      "</ListBucketResult>");
}

TEST(ListBucketResult, VersionTwoWritesHeaderFirst) {
  struct Case {
    const char* name;
    bool urlEncode;
    ListV2Header header;
    std::optional<ListOwner> owner;
    std::string expected;
  };
  // headerV2 writes its fields before the entries in a fixed order: Name, Prefix,
  // ContinuationToken or NextContinuationToken, KeyCount, MaxKeys, StartAfter, Delimiter,
  // EncodingType, IsTruncated. Empty tokens and an empty StartAfter are left out, and Owner
  // appears only when one is given. With encoding on, the prefix, StartAfter, delimiter, keys and
  // common prefixes are encoded.
  const Case kCases[] = {
      {"first page of several, no owners",
       false,
       {"photos", "", "", "ZG9jcy8=", 2, 2, "", "/", true},
       std::nullopt,
       "<Name>photos</Name><Prefix></Prefix><NextContinuationToken>ZG9jcy8=</NextContinuationToken>"
       "<KeyCount>2</KeyCount><MaxKeys>2</MaxKeys><Delimiter>/</Delimiter>"
       "<IsTruncated>true</IsTruncated><Contents><Key>a b</Key>"
       "<LastModified>1970-01-01T00:00:00Z</LastModified><ETag>&#34;e&#34;</ETag><Size>1</Size>"
       "<StorageClass>STANDARD</StorageClass></Contents>"
       "<CommonPrefixes><Prefix>x y/</Prefix></CommonPrefixes>"},
      {"resumed, URL-encoded, with owners",
       true,
       {"photos", "p q", "YQ==", "", 2, 1000, "s t", " ", false},
       ListOwner{"u", "u"},
       "<Name>photos</Name><Prefix>p%20q</Prefix><ContinuationToken>YQ==</ContinuationToken>"
       "<KeyCount>2</KeyCount><MaxKeys>1000</MaxKeys><StartAfter>s%20t</StartAfter>"
       "<Delimiter>%20</Delimiter><EncodingType>url</EncodingType>"
       "<IsTruncated>false</IsTruncated><Contents><Key>a%20b</Key>"
       "<LastModified>1970-01-01T00:00:00Z</LastModified><ETag>&#34;e&#34;</ETag><Size>1</Size>"
       "<StorageClass>STANDARD</StorageClass>"
       "<Owner><ID>u</ID><DisplayName>u</DisplayName></Owner></Contents>"
       "<CommonPrefixes><Prefix>x%20y/</Prefix></CommonPrefixes>"},
  };
  for (const Case& c : kCases) {
    std::string body = reply([&](XmlWriter& w) {
      ListBucketResultWriter list(w, c.urlEncode);
      list.begin();
      list.headerV2(c.header);
      list.addContents({"a b", timeAt(0), "e", 1, "STANDARD", c.owner});
      list.addCommonPrefix({"x y/", std::nullopt});
      // endV2 adds nothing after the entries but the closing tag.
      list.endV2();
    });
    EXPECT_EQ(body, kDecl + "<ListBucketResult" + kNs + ">" + c.expected + "</ListBucketResult>")
        << c.name;
  }
}

TEST(ListBucketResult, UrlEncodesKeyTextsWhenAsked) {
  std::string body = reply([](XmlWriter& w) {
    ListBucketResultWriter list(w, true);
    list.begin();
    list.addContents(
        {"dir/a b+c&\xC3\xA9~.txt", timeAt(0), "e", 1, "STANDARD", ListOwner{"u", "u"}});
    list.addCommonPrefix({"x y/", ListOwner{"u", "u"}});
    // The marker "m&n" and the next marker "n%o" are encoded, so the "%" itself becomes %25.
    list.end({"my.bucket", "p q", "m&n", "/", "n%o", 5, true});
  });
  EXPECT_EQ(body, kDecl + "<ListBucketResult" + kNs +
                      "><Contents><Key>dir/a%20b%2Bc%26%C3%A9~.txt</Key>"
                      "<LastModified>1970-01-01T00:00:00Z</LastModified><ETag>&#34;e&#34;</ETag>"
                      "<Size>1</Size><StorageClass>STANDARD</StorageClass>"
                      "<Owner><ID>u</ID><DisplayName>u</DisplayName></Owner></Contents>"
                      "<CommonPrefixes><Prefix>x%20y/</Prefix>"
                      "<Owner><ID>u</ID><DisplayName>u</DisplayName></Owner></CommonPrefixes>"
                      "<Delimiter>/</Delimiter><EncodingType>url</EncodingType>"
                      "<IsTruncated>true</IsTruncated><Marker>m%26n</Marker><MaxKeys>5</MaxKeys>"
                      "<Name>my.bucket</Name><NextMarker>n%25o</NextMarker>"
                      "<Prefix>p q</Prefix></ListBucketResult>");
}

// Listings encode keys as object paths: every byte but the unreserved ones and "/".
TEST(ListingUrlEncode, KeepsUnreservedAndSlash) {
  EXPECT_EQ(http::uriEncode("AZaz09-._~/", true), "AZaz09-._~/");
  // Control bytes, bytes above 0x7F and the space become percent escapes with upper-case hex
  // digits.
  EXPECT_EQ(http::uriEncode(std::string("\x00\n\xFF ", 4), true), "%00%0A%FF%20");
  EXPECT_EQ(http::uriEncode("", true), "");
}

}  // namespace
}  // namespace varnoke::s3
