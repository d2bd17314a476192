/*
 * Tests parseCopySource, which splits a copy-source header into bucket, key and version id, and
 * parseCopySourceRange, which reads a "bytes=first-last" range; valid cases check each field, and
 * malformed ones check the S3 error code.
 */
#include "s3/protocol/copy_source.h"

#include <gtest/gtest.h>

namespace varnoke::s3 {
namespace {

TEST(ParseCopySource, SplitsBucketKeyAndVersion) {
  struct Case {
    const char* header;
    const char* bucket;
    const char* key;
    const char* versionId;
  };
  // One leading slash is optional, and an escaped %2F also separates the bucket. The query starts
  // only at a literal "?", so %3F stays in the key, while "+" and "#" in the path are literal. In
  // the query the first versionId wins and "+" means a space, giving "a+b c"; a bad escape in
  // versionId yields an empty id, not an error. A doubled slash leaves a key starting with "/".
  const Case kCases[] = {
      {"photos/dir/a.jpg", "photos", "dir/a.jpg", ""},
      {"/photos/dir/a.jpg", "photos", "dir/a.jpg", ""},
      {"%2Fphotos%2Fa%20b.jpg", "photos", "a b.jpg", ""},
      {"photos/a.jpg?versionId=3", "photos", "a.jpg", "3"},
      {"/photos/a.jpg?partNumber=1&versionId=a%2Bb+c&versionId=x", "photos", "a.jpg", "a+b c"},
      {"/photos/a.jpg?versionId=%zz", "photos", "a.jpg", ""},
      {"photos/a+b.jpg", "photos", "a+b.jpg", ""},
      {"photos/a#b.jpg", "photos", "a#b.jpg", ""},
      {"photos/a%3Fb.jpg", "photos", "a?b.jpg", ""},
      {"photos//a.jpg", "photos", "/a.jpg", ""},
      {"photos/dir/", "photos", "dir/", ""},
      {"photos/caf%C3%A9", "photos", "caf\xC3\xA9", ""},
  };
  for (const Case& c : kCases) {
    S3Result<CopySource> got = parseCopySource(c.header);
    ASSERT_TRUE(got.has_value()) << c.header << " -> " << got.error().codeName();
    EXPECT_EQ(got->bucket, c.bucket) << c.header;
    EXPECT_EQ(got->key, c.key) << c.header;
    EXPECT_EQ(got->versionId, c.versionId) << c.header;
  }
}

TEST(ParseCopySource, RefusesIncompleteOrMalformedSources) {
  struct Case {
    const char* header;
    S3Code code;
  };
  // An empty bucket gives InvalidBucketName, a bucket without a key gives NoSuchKey, and bad or
  // truncated escapes and control bytes such as LF or DEL give InvalidArgument.
  const Case kCases[] = {
      {"/", S3Code::InvalidBucketName},
      {"", S3Code::InvalidBucketName},
      {"//photos/a.jpg", S3Code::InvalidBucketName},
      {"?versionId=1", S3Code::InvalidBucketName},
      {"photos/", S3Code::NoSuchKey},
      {"/photos", S3Code::NoSuchKey},
      {"photos?versionId=1", S3Code::NoSuchKey},
      {"%zz", S3Code::InvalidArgument},
      {"photos/a%2", S3Code::InvalidArgument},
      {"photos/a%", S3Code::InvalidArgument},
      {"/photos/a\nb", S3Code::InvalidArgument},
      {"/photos/a\x7f", S3Code::InvalidArgument},
      {"%zz/", S3Code::InvalidArgument},  // the escape is checked before the bucket
  };
  for (const Case& c : kCases) {
    S3Result<CopySource> got = parseCopySource(c.header);
    ASSERT_FALSE(got.has_value()) << c.header;
    // Codes are compared by their names, so a failure message shows readable text.
    EXPECT_EQ(got.error().codeName(), codeName(c.code)) << c.header;
  }
}

TEST(ParseCopySourceRange, ReadsFirstAndLast) {
  S3Result<CopySourceRange> range = parseCopySourceRange("bytes=0-9");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->first, 0u);
  EXPECT_EQ(range->last, 9u);
  // length() is last - first + 1: 0-9 gives 10, and 5-5 gives 1.
  EXPECT_EQ(range->length(), 10u);
  range = parseCopySourceRange("bytes=5-5");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->length(), 1u);

  // Each form fails: a missing end, a reversed range, a space, several ranges, a sign, the wrong
  // case or unit, an extra dash, or a value above the largest 64-bit number.
  for (const char* bad :
       {"", "bytes=", "bytes=-5", "bytes=5-", "bytes=9-0", "bytes= 0-9", "bytes=0-9,20-30",
        "bytes=+0-9", "Bytes=0-9", "bytes=0-1-2", "items=0-9", "bytes=0-99999999999999999999"}) {
    S3Result<CopySourceRange> r = parseCopySourceRange(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().code, S3Code::InvalidArgument) << bad;
  }
}

}  // namespace
}  // namespace varnoke::s3
