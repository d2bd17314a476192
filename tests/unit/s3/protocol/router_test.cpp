/*
 * Checks routeS3, which maps a method, decoded path, query parameters and headers to an S3Route.
 * The route holds either an action with its bucket and key, or the S3Code explaining why the
 * request cannot be routed. The first test walks the routing table row by row. Query selectors
 * pick bucket and object actions, unimplemented sub-resources route to NotImplemented, and the
 * copy-source header separates copy from put. The second test lists requests that cannot be routed
 * and the code each one yields.
 */
#include "s3/protocol/router.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnoke::s3 {
namespace {

// "a=1&b" -> {a: "1", b: ""}; no decoding, the router sees decoded parameters.
http::QueryParams queryOf(std::string_view text) {
  // Each pair splits on its first '=', so later '=' signs stay in the value. An empty pair between
  // two '&' becomes a parameter with an empty name.
  std::vector<http::QueryParams::Param> params;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    size_t eq = pair.find('=');
    params.emplace_back(std::string(pair.substr(0, eq)),
                        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
    // When no '&' is left this was the last pair, and the emptied text ends the loop.
    text = amp == std::string_view::npos ? "" : text.substr(amp + 1);
  }
  return http::QueryParams(std::move(params));
}

// One expected routing: the request's method, path, query and copy-source flag, and the action,
// bucket and key it must yield.
struct RouteCase {
  const char* method;
  std::string path;
  const char* query;
  bool copySource;  // header x-amz-copy-source present
  S3Action action;
  std::string bucket;
  const char* key;
};

constexpr S3Action kNI = S3Action::NotImplemented;

// The root routes GET and HEAD to ListBuckets whatever the query. Selectors count only for the
// methods that have a row for them, so HEAD ?acl, GET ?delete, PUT ?location and DELETE
// ?versioning fall back to the plain row. When acl and versioning are both present, NotImplemented
// wins. uploadId picks a different multipart action for each method except HEAD. The key is taken
// raw, keeping '?', '#', '%', CR, tab, '..' and a trailing slash, and a 255-character bucket name
// is accepted.
TEST(RouteS3, RoutesEveryRowOfTheTable) {
  const RouteCase kCases[] = {
      {"GET", "/", "", false, S3Action::ListBuckets, "", ""},
      {"HEAD", "/", "", false, S3Action::ListBuckets, "", ""},
      {"GET", "/", "acl&uploads", false, S3Action::ListBuckets, "", ""},

      // Bucket sub-resources that are not implemented, each with one of its methods.
      {"GET", "/photos", "accelerate", false, kNI, "photos", ""},
      {"PUT", "/photos", "acl", false, kNI, "photos", ""},
      {"DELETE", "/photos", "analytics", false, kNI, "photos", ""},
      {"PUT", "/photos", "cors", false, kNI, "photos", ""},
      {"DELETE", "/photos", "encryption", false, kNI, "photos", ""},
      {"GET", "/photos", "inventory", false, kNI, "photos", ""},
      {"DELETE", "/photos", "lifecycle", false, kNI, "photos", ""},
      {"PUT", "/photos", "logging", false, kNI, "photos", ""},
      {"DELETE", "/photos", "metrics", false, kNI, "photos", ""},
      {"GET", "/photos", "notification", false, kNI, "photos", ""},
      {"PUT", "/photos", "object-lock", false, kNI, "photos", ""},
      {"DELETE", "/photos", "policy", false, kNI, "photos", ""},
      {"GET", "/photos", "policyStatus", false, kNI, "photos", ""},
      {"DELETE", "/photos", "publicAccessBlock", false, kNI, "photos", ""},
      {"PUT", "/photos", "replication", false, kNI, "photos", ""},
      {"GET", "/photos", "requestPayment", false, kNI, "photos", ""},
      {"DELETE", "/photos", "tagging", false, kNI, "photos", ""},
      {"PUT", "/photos/", "website", false, kNI, "photos", ""},
      {"GET", "/photos", "acl", false, kNI, "photos", ""},
      {"GET", "/photos", "acl=&versioning", false, kNI, "photos", ""},

      {"GET", "/photos", "versioning", false, S3Action::GetBucketVersioning, "photos", ""},
      {"PUT", "/photos", "versioning", false, S3Action::SetBucketVersioning, "photos", ""},
      {"GET", "/photos", "versions", false, S3Action::ListObjectVersions, "photos", ""},
      {"GET", "/photos", "uploads", false, S3Action::ListMultipart, "photos", ""},
      {"GET", "/photos", "location", false, S3Action::GetLocation, "photos", ""},
      {"GET", "/photos", "", false, S3Action::ListObjects, "photos", ""},
      {"HEAD", "/photos/", "prefix=a&delimiter=/", false, S3Action::ListObjects, "photos", ""},
      // A selector of another method's row does not stop the plain row.
      {"HEAD", "/photos", "acl", false, S3Action::ListObjects, "photos", ""},
      {"GET", "/photos", "delete", false, S3Action::ListObjects, "photos", ""},
      {"PUT", "/photos", "", false, S3Action::CreateBucket, "photos", ""},
      {"PUT", "/photos", "location", false, S3Action::CreateBucket, "photos", ""},
      {"POST", "/photos", "delete", false, S3Action::DeleteObjects, "photos", ""},
      {"POST", "/photos", "delete=", false, S3Action::DeleteObjects, "photos", ""},
      {"DELETE", "/photos", "", false, S3Action::DeleteBucket, "photos", ""},
      {"DELETE", "/photos", "versioning", false, S3Action::DeleteBucket, "photos", ""},
      {"POST", "/photos", "", false, kNI, "photos", ""},
      {"POST", "/photos", "uploads", false, kNI, "photos", ""},

      {"GET", "/photos/a.jpg", "acl", false, kNI, "photos", "a.jpg"},
      {"PUT", "/photos/a.jpg", "legal-hold", false, kNI, "photos", "a.jpg"},
      {"GET", "/photos/a.jpg", "retention", false, kNI, "photos", "a.jpg"},
      {"GET", "/photos/a.jpg", "tagging", false, S3Action::ObjectTagging, "photos", "a.jpg"},
      {"PUT", "/photos/a.jpg", "tagging", false, S3Action::ObjectTagging, "photos", "a.jpg"},
      {"DELETE", "/photos/a.jpg", "tagging", false, S3Action::ObjectTagging, "photos", "a.jpg"},
      {"GET", "/photos/a.jpg", "torrent", false, kNI, "photos", "a.jpg"},
      {"POST", "/photos/a.jpg", "restore", false, kNI, "photos", "a.jpg"},
      {"POST", "/photos/a.jpg", "select&select-type=2", false, kNI, "photos", "a.jpg"},
      {"PUT", "/photos/a.jpg", "acl", true, kNI, "photos", "a.jpg"},
      {"GET", "/photos/big.iso", "uploadId=abc", false, S3Action::ListMultipartChunks, "photos",
       "big.iso"},
      {"POST", "/photos/big.iso", "uploads", false, S3Action::InitMultipart, "photos", "big.iso"},
      {"POST", "/photos/big.iso", "uploadId=1", false, S3Action::CompleteMultipart, "photos",
       "big.iso"},
      {"PUT", "/photos/big.iso", "uploadId=1&partNumber=2", false, S3Action::UploadMultipartChunk,
       "photos", "big.iso"},
      // A part copy is a part upload; the part upload reads the header itself.
      {"PUT", "/photos/a", "uploadId=1", true, S3Action::UploadMultipartChunk, "photos", "a"},
      {"DELETE", "/photos/big.iso", "uploadId=", false, S3Action::AbortMultipart, "photos",
       "big.iso"},
      {"GET", "/photos/a.jpg", "", false, S3Action::GetObject, "photos", "a.jpg"},
      {"HEAD", "/photos/a.jpg", "versionId=3", false, S3Action::GetObject, "photos", "a.jpg"},
      {"HEAD", "/photos/a.jpg", "uploadId=1", false, S3Action::GetObject, "photos", "a.jpg"},
      {"PUT", "/photos/dir/a.jpg", "", true, S3Action::CopyObject, "photos", "dir/a.jpg"},
      {"PUT", "/photos/dir/a.jpg", "", false, S3Action::PutObject, "photos", "dir/a.jpg"},
      {"PUT", "/photos/a.jpg", "uploads", false, S3Action::PutObject, "photos", "a.jpg"},
      {"DELETE", "/photos/a.jpg", "", false, S3Action::DeleteObject, "photos", "a.jpg"},
      {"DELETE", "/photos/a.jpg", "uploads", false, S3Action::DeleteObject, "photos", "a.jpg"},

      // Names and keys at their limits.
      {"GET", "/" + std::string(255, 'b'), "", false, S3Action::ListObjects, std::string(255, 'b'),
       ""},
      {"GET", "/A-z_0.9/k", "", false, S3Action::GetObject, "A-z_0.9", "k"},
      {"GET", "/.../..", "", false, S3Action::GetObject, "...", ".."},
      {"GET", "/b/a b/c?d#e%/", "", false, S3Action::GetObject, "b", "a b/c?d#e%/"},
      {"GET", "/b/\r\t", "", false, S3Action::GetObject, "b", "\r\t"},
  };
  // Each case gets its own headers, so only cases with copySource carry the header.
  for (const RouteCase& c : kCases) {
    std::string name = std::string(c.method) + " " + c.path + "?" + c.query;
    http::Headers headers;
    if (c.copySource) headers.add("X-Amz-Copy-Source", "/src/key");
    S3Route route = routeS3(c.method, c.path, queryOf(c.query), headers);
    // routed() is false when unroutable holds a code, and that code is dereferenced only in the
    // failure message.
    ASSERT_TRUE(route.routed()) << name << " -> " << codeName(*route.unroutable);
    // Actions are compared by name so that a mismatch prints readable names rather than enum
    // values.
    EXPECT_EQ(actionName(route.action), actionName(c.action)) << name;
    EXPECT_EQ(route.bucket, c.bucket) << name;
    EXPECT_EQ(route.key, c.key) << name;
  }
}

// A request that must not route, and the code it must yield. These are sent without headers.
struct UnroutableCase {
  const char* method;
  std::string path;
  const char* query;
  S3Code code;
};

// The table shows the order of the checks. A bad bucket name wins even over an unknown method, as
// PATCH "/bad name" shows. A key with a line feed is NoSuchKey whatever the method. Only after
// that is the method matched against the rows. Method names are case-sensitive, so get is refused.
// A path that is empty or lacks the leading slash, a bucket holding '?' or a line feed, and a
// 256-character name are all InvalidBucketName.
TEST(RouteS3, AnswersUnroutableRequests) {
  const UnroutableCase kCases[] = {
      // The path fits a row but no row of that path takes the method.
      {"PUT", "/", "", S3Code::MethodNotAllowed},
      {"DELETE", "/", "", S3Code::MethodNotAllowed},
      {"POST", "/", "delete", S3Code::MethodNotAllowed},
      {"PATCH", "/photos", "", S3Code::MethodNotAllowed},
      {"OPTIONS", "/photos/", "", S3Code::MethodNotAllowed},
      {"PATCH", "/photos/a.jpg", "", S3Code::MethodNotAllowed},
      {"get", "/photos/a.jpg", "", S3Code::MethodNotAllowed},
      // Object POST without a selector matches no row: a missing key.
      {"POST", "/photos/a.jpg", "", S3Code::NoSuchKey},
      {"POST", "/photos/a.jpg", "delete", S3Code::NoSuchKey},
      // Keys with a line feed cannot be routed: a missing key whatever the method.
      {"GET", "/photos/a\nb", "", S3Code::NoSuchKey},
      {"PATCH", "/photos/a\nb", "", S3Code::NoSuchKey},
      {"GET", "/photos/\n", "", S3Code::NoSuchKey},
      // Anything else is a bad bucket name.
      {"GET", "/bucket!x/", "", S3Code::InvalidBucketName},
      {"GET", "/bucket!x/a.jpg", "", S3Code::InvalidBucketName},
      {"GET", "/photos?acl", "", S3Code::InvalidBucketName},
      {"GET", "/" + std::string(256, 'b'), "", S3Code::InvalidBucketName},
      {"GET", "/" + std::string(256, 'b') + "/key", "", S3Code::InvalidBucketName},
      {"GET", "/ph\noto", "", S3Code::InvalidBucketName},
      {"GET", "", "", S3Code::InvalidBucketName},
      {"GET", "photos/a", "", S3Code::InvalidBucketName},
      {"GET", "*", "", S3Code::InvalidBucketName},
      {"PATCH", "/bad name", "", S3Code::InvalidBucketName},
  };
  for (const UnroutableCase& c : kCases) {
    std::string name = std::string(c.method) + " " + c.path + "?" + c.query;
    // {} sends no headers at all.
    S3Route route = routeS3(c.method, c.path, queryOf(c.query), {});
    ASSERT_FALSE(route.routed()) << name << " -> " << actionName(route.action);
    EXPECT_EQ(codeName(*route.unroutable), codeName(c.code)) << name;
  }
}

}  // namespace
}  // namespace varnoke::s3
