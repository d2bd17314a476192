/*
 * Tests how metadataFromRequest picks, from the request headers, the metadata stored with an
 * object, and which values it refuses; the stored text's encode and decode round trip, with
 * damaged text read as no metadata; setMetadataHeaders writing metadata into a reply; and
 * parseMetadataDirective. headersOf uses add, so a name given twice stays as two separate fields.
 */
#include "s3/object_metadata.h"

#include <string>

#include <gtest/gtest.h>

namespace varnoke::s3 {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

http::Headers headersOf(const Fields& fields) {
  http::Headers h;
  for (const auto& [name, value] : fields) h.add(name, value);
  return h;
}

TEST(MetadataFromRequest, KeepsUserMetadataAndStandardHeaders) {
  struct Case {
    const char* name;
    Fields request;
    Fields stored;
  };
  // Only x-amz-meta-* fields and six standard headers are kept, with names lower-cased and sorted
  // by name; request-only headers such as Host and Authorization are dropped. aws-chunked is
  // removed from Content-Encoding, and if nothing else is left the header is dropped entirely. An
  // empty standard value is dropped, but an empty user value is kept.
  const Case kCases[] = {
      {"nothing to keep",
       {{"Host", "x"}, {"Content-Length", "3"}, {"x-amz-date", "d"}, {"Authorization", "a"}},
       {}},
      {"user metadata, names lower-cased",
       {{"X-Amz-Meta-Mtime", "123.5"}, {"x-amz-meta-Owner", "Alice B"}},
       {{"x-amz-meta-mtime", "123.5"}, {"x-amz-meta-owner", "Alice B"}}},
      {"standard headers",
       {{"Content-Type", "text/html"},
        {"Cache-Control", "max-age=60"},
        {"Content-Disposition", "attachment; filename=\"a b.html\""},
        {"Content-Language", "de"},
        {"Expires", "Thu, 01 Dec 2044 16:00:00 GMT"},
        {"Content-Encoding", "gzip"}},
       {{"cache-control", "max-age=60"},
        {"content-disposition", "attachment; filename=\"a b.html\""},
        {"content-encoding", "gzip"},
        {"content-language", "de"},
        {"content-type", "text/html"},
        {"expires", "Thu, 01 Dec 2044 16:00:00 GMT"}}},
      {"repeated fields joined", {{"x-amz-meta-a", "1"}, {"X-Amz-Meta-A", "2"}},
       {{"x-amz-meta-a", "1,2"}}},
      {"aws-chunked is the request's coding", {{"Content-Encoding", "aws-chunked"}}, {}},
      {"aws-chunked among others", {{"Content-Encoding", "aws-chunked, gzip"}},
       {{"content-encoding", "gzip"}}},
      {"empty standard header dropped, empty user value kept",
       {{"Content-Type", ""}, {"x-amz-meta-empty", ""}},
       {{"x-amz-meta-empty", ""}}},
      {"UTF-8 values", {{"x-amz-meta-name", "caf\xC3\xA9 \xE2\x98\x81"}},
       {{"x-amz-meta-name", "caf\xC3\xA9 \xE2\x98\x81"}}},
  };
  for (const Case& c : kCases) {
    auto got = metadataFromRequest(headersOf(c.request));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    // Fields are compared as an ordered vector, so the sorted order is part of what is checked.
    EXPECT_EQ(got->fields, c.stored) << c.name;
  }
}

TEST(MetadataFromRequest, RefusesUnsafeOrOversizedMetadata) {
  struct Case {
    const char* name;
    Fields request;
    S3Code code;
  };
  // The size counts each user name without its x-amz-meta- prefix plus its value, so "a" with 1023
  // bytes is 1024, and two such fields make exactly 2048; the extra "c" with "1" brings the total
  // to 2050, over the limit.
  const std::string half(1024 - 1, 'v');  // with the name "a" 1024 bytes
  // CR, LF, NUL and bytes that are not UTF-8 give InvalidArgument wherever they occur, in user and
  // standard fields alike; every refusal here maps to status 400.
  const Case kCases[] = {
      {"line feed", {{"x-amz-meta-a", "x\ny"}}, S3Code::InvalidArgument},
      {"carriage return", {{"Content-Disposition", "a\r\nSet-Cookie: x=1"}},
       S3Code::InvalidArgument},
      {"NUL", {{"x-amz-meta-a", std::string("x\0y", 3)}}, S3Code::InvalidArgument},
      {"not UTF-8", {{"x-amz-meta-a", "\xFF\xFE"}}, S3Code::InvalidArgument},
      {"over 2 KiB of user metadata",
       {{"x-amz-meta-a", half}, {"x-amz-meta-b", half}, {"x-amz-meta-c", "1"}},
       S3Code::MetadataTooLarge},
  };
  for (const Case& c : kCases) {
    auto got = metadataFromRequest(headersOf(c.request));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().code, c.code) << c.name;
    EXPECT_EQ(got.error().status(), 400) << c.name;
  }
  // Exactly 2 KiB fits; standard headers do not count towards it.
  auto fits = metadataFromRequest(headersOf(
      {{"x-amz-meta-a", half}, {"x-amz-meta-b", half}, {"Content-Type", std::string(500, 't')}}));
  // 2048 bytes of user metadata plus a 500-byte Content-Type is still accepted.
  EXPECT_TRUE(fits);
}

TEST(StoredMetadata, RoundTripsAndReadsDamageAsNone) {
  ObjectMetadata m{{{"content-type", "text/html"}, {"x-amz-meta-q", "\"quoted\" \\ caf\xC3\xA9"}}};
  const std::string stored = encodeMetadata(m);
  // The round trip keeps quotes, backslashes and UTF-8 exactly, and empty metadata encodes to an
  // empty string.
  EXPECT_EQ(decodeMetadata(stored), m);
  EXPECT_EQ(encodeMetadata(ObjectMetadata{}), "");

  // Each text is read as no metadata at all, with no partial result: not an object, a value that
  // is not a string, a name not in lower case, a name outside the kept set, or a value containing
  // CR and LF.
  const char* kNone[] = {"", "not json", "[1,2]", "{\"content-type\": 5}",
                         "{\"Content-Type\": \"text/html\"}", "{\"set-cookie\": \"a=b\"}",
                         "{\"x-amz-meta-a\": \"x\\r\\ny\"}"};
  for (const char* text : kNone) EXPECT_TRUE(decodeMetadata(text).empty()) << text;
}

TEST(MetadataHeaders, StandardNamesAndLowerCaseUserNames) {
  ObjectMetadata m{{{"cache-control", "no-cache"},
                    {"content-type", "image/png"},
                    {"x-amz-meta-mtime", "1"}}};
  http::Headers reply;
  reply.set("Content-Type", "application/xml");
  // An existing Content-Type is replaced rather than joined by a second one, so count stays 1.
  setMetadataHeaders(m, reply);
  EXPECT_EQ(reply.get("Cache-Control"), "no-cache");
  EXPECT_EQ(reply.count("Content-Type"), 1u);
  EXPECT_EQ(reply.get("Content-Type"), "image/png");
  bool lowerUserName = false;
  // Iterating looks at each name exactly as stored, showing that user names go out in lower case.
  for (const auto& [name, value] : reply) lowerUserName |= name == "x-amz-meta-mtime";
  EXPECT_TRUE(lowerUserName);
}

TEST(MetadataDirective, CopyOrReplaceOnly) {
  // An absent, empty directive means Copy; only the exact upper-case words are accepted, so
  // "replace" and " REPLACE" fail with InvalidArgument.
  EXPECT_EQ(parseMetadataDirective(""), MetadataDirective::Copy);
  EXPECT_EQ(parseMetadataDirective("COPY"), MetadataDirective::Copy);
  EXPECT_EQ(parseMetadataDirective("REPLACE"), MetadataDirective::Replace);
  for (const char* bad : {"replace", "MOVE", " REPLACE"}) {
    auto got = parseMetadataDirective(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().code, S3Code::InvalidArgument);
  }
}

}  // namespace
}  // namespace varnoke::s3
