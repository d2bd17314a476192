// The S3 route table: which action a path-style request asks for, decided from the method, the
// cleaned path, the presence of one query parameter (the selector) and, for a copy, one header.
// Pure: no I/O, so the table can be tested and fuzzed as a whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/request.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

enum class S3Action {
  ListBuckets,
  NotImplemented,
  GetBucketVersioning,
  SetBucketVersioning,
  ListObjectVersions,
  ListMultipart,
  GetLocation,
  ListObjects,
  CreateBucket,
  DeleteObjects,  // multi-object delete: POST /bucket?delete
  DeleteBucket,
  ListMultipartChunks,
  InitMultipart,
  CompleteMultipart,
  UploadMultipartChunk,
  AbortMultipart,
  GetObject,
  CopyObject,
  PutObject,
  DeleteObject,
  ObjectTagging,  // GET, PUT and DELETE /bucket/key?tagging; the last action
};
inline constexpr size_t kS3ActionCount = static_cast<size_t>(S3Action::ObjectTagging) + 1;

std::string_view actionName(S3Action action);

// The outcome of routing. When `unroutable` is set no row matched and the request is answered
// with that code (MethodNotAllowed, NoSuchKey or InvalidBucketName) before any other step;
// otherwise `action` holds with the path's `bucket` and `key` (both empty for "/", `key` empty
// for a bucket path).
struct S3Route {
  S3Action action = S3Action::NotImplemented;
  std::string bucket;
  std::string key;
  std::optional<S3Code> unroutable;

  bool routed() const { return !unroutable.has_value(); }
};

// Routes a request. `cleanPath` is the decoded path after path cleaning; `method` is compared
// exactly (HTTP methods are case-sensitive). A selector counts when the query parameter is
// present with any value, even empty; other parameters are ignored. The copy route needs the
// header x-amz-copy-source present (any value).
// Unroutable requests: 405 MethodNotAllowed when the path is "/", a bucket path or an object
// path but no row of that path kind takes the method; else 404 NoSuchKey when the path begins
// with "/", a valid bucket name and "/"; else 400 InvalidBucketName.
S3Route routeS3(std::string_view method, std::string_view cleanPath, const http::QueryParams& query,
                const http::Headers& headers);

// True for 1 to 255 characters from A-Z, a-z, 0-9, "-", "_" and ".".
bool isRoutableBucketName(std::string_view name);

}  // namespace varnoke::s3
