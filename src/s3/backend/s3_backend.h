// The storage backend behind the S3 protocol layer: buckets are directories under the
// request user's storage root plus rows of `buckets`, objects are files plus rows of
// `objects`. Operations carry the S3 operation names; each takes the caller first (who signed
// the request and the user it acts for, found once by authentication), and those that keep
// an upload's headers take the request's headers. Thread-safe: everything lives in the store
// it is given and in the storage roots.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/c_handles.h"
#include "http/headers.h"
#include "s3/auth/caller.h"
#include "s3/object_body.h"
#include "s3/object_metadata.h"
#include "s3/s3_error.h"

namespace varnoke {
class Store;
}  // namespace varnoke

namespace varnoke::s3 {

struct BucketEntry {
  std::string name;
  std::time_t creationDate = 0;  // 0: unreadable
};

struct ListBucketsResult {
  std::string ownerId;
  std::string ownerDisplayName;
  std::vector<BucketEntry> buckets;
};

struct ObjectEntry {
  std::string key;
  int64_t size = 0;
  std::string etag;  // as stored; empty for rows without one
  std::time_t lastModified = 0;
  std::string ownerId;
};

// One page of a listing: the entries (keys and common prefixes together, in byte order) after
// `after` (empty: from the first), at most `maxKeys` of them.
struct ListingWindow {
  std::string_view after;
  int64_t maxKeys = 1000;
};

// How a page ended: `truncated` when entries remain after it; `nextMarker` is then its last
// (greatest) key or common prefix, where the next page begins.
struct ListingEnd {
  bool truncated = false;
  std::string nextMarker;
};

// Receives a listing page as it is produced: contents in key order, then common prefixes in
// byte order. Returning false stops the listing (the client went away).
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  virtual bool contents(const ObjectEntry& entry) = 0;
  virtual bool commonPrefix(std::string_view prefix, std::string_view ownerId) = 0;
};

struct GetObjectResult {
  std::string etag;  // as stored (not quoted); empty when none
  std::time_t lastModified = 0;
  UniqueFd file;  // open for reading
  uint64_t size = 0;
  ObjectMetadata metadata;  // the headers stored with the object
};

struct CopyPartResult {
  std::string etag;
  std::time_t lastModified = 0;
};

struct CompletedPart {
  int64_t partNumber = 0;
  std::string etag;  // quoted by the layer
};

struct CompleteMultipartResult {
  std::string location;
  std::string etag;
  std::string versionId;
};

struct ByteSpan {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// Who may sign with an access key: the secret its signatures are made with and the user its
// requests act for.
struct Signer {
  std::string secret;
  std::string user;
  bool bucketKey = false;  // a bucket's key pair, acting for the bucket's owner
};

class S3Backend {
 public:
  explicit S3Backend(Store& store) : store_(store) {}

  // --- authentication (the layer calls these; see the auth code) ---
  // The signer of an access key: a bucket key pair with a secret (acting for the bucket's
  // owner), else the users file of that name with its password (acting for the access key
  // itself); none when neither exists.
  std::optional<Signer> SecretKey(std::string_view accessKey, std::string_view region);
  // Whether to admit a request without a known signature: never.
  bool CustomAuth(std::string_view method, std::string_view path);

  // --- lookups ---
  // Owner of a bucket's row; empty when there is none.
  std::string getBucketOwner(std::string_view bucket);
  // The owner of `bucket` for a request: the one its caller's lookup found when that was of
  // this bucket, else looked up now. Empty when there is none.
  std::string bucketOwner(const S3Caller& caller, std::string_view bucket);
  // The bucket's row in one lookup: its owner ("" when the row names none); nothing when no
  // row has that name. InternalError when the lookup fails.
  S3Result<std::optional<std::string>> lookupBucket(std::string_view bucket);

  // --- service and bucket operations ---
  S3Result<ListBucketsResult> ListBuckets(const S3Caller& caller);
  std::string GetLocation(const S3Caller& caller, std::string_view bucket);
  S3Status CreateBucket(const S3Caller& caller, std::string_view bucket);
  // Deletes the request user's own bucket. NoSuchBucket when no row has the name,
  // AccessDenied when another user owns it, BucketNotEmpty while it holds objects.
  S3Status DeleteBucket(const S3Caller& caller, std::string_view bucket);
  std::string GetBucketVersioning(const S3Caller& caller, std::string_view bucket);
  S3Status SetBucketVersioning(const S3Caller& caller, std::string_view bucket,
                               std::string_view status);
  S3Status ListObjectVersions(const S3Caller& caller, std::string_view bucket);

  // --- listing ---
  // Lists one page of the bucket into `sink`. Reads only the rows of that page (plus one row
  // to tell whether more follow, and one per common prefix, whose keys are skipped as a
  // range). Fails (before anything reaches the sink) with AccessDenied when the request user
  // is neither the bucket's owner nor root.
  S3Result<ListingEnd> ListObjects(const S3Caller& caller, std::string_view bucket,
                                   std::string_view prefix, std::string_view delimiter,
                                   const ListingWindow& window, ListingSink& sink);

  // --- objects ---
  S3Result<GetObjectResult> GetObject(const S3Caller& caller, std::string_view bucket,
                                      std::string_view key, std::string_view versionId);
  // Writes the object atomically with the metadata of the request's headers (read before the
  // body, see metadataFromRequest); returns its entity tag (MD5 of the content).
  S3Result<std::string> PutObject(const S3Caller& caller, std::string_view bucket,
                                  std::string_view key, const http::Headers& headers,
                                  ObjectBody& body);
  // Copies the source (already opened by GetObject as the same user); returns the version id.
  // The copy carries the source's metadata, or the request's with x-amz-metadata-directive
  // REPLACE. A copy onto itself (which the layer lets through only with REPLACE) changes the
  // row's metadata and modification time alone.
  S3Result<std::string> CopyObject(const S3Caller& caller, const http::Headers& headers,
                                   std::string_view srcBucket, std::string_view srcKey,
                                   GetObjectResult& source, std::string_view dstBucket,
                                   std::string_view dstKey);
  S3Status DeleteObject(const S3Caller& caller, std::string_view bucket, std::string_view key,
                        std::string_view versionId);

  // --- multipart ---
  S3Status ListMultipart(const S3Caller& caller, std::string_view bucket);
  // Starts an upload; the metadata of the request's headers is kept for the completed object.
  S3Result<std::string> InitMultipart(const S3Caller& caller, std::string_view bucket,
                                      std::string_view key, const http::Headers& headers);
  S3Result<std::string> UploadMultipartChunk(const S3Caller& caller, std::string_view bucket,
                                             std::string_view key, std::string_view uploadId,
                                             int64_t partNumber, ObjectBody& body);
  S3Result<CopyPartResult> UploadPartCopy(const S3Caller& caller, std::string_view bucket,
                                          std::string_view key, std::string_view uploadId,
                                          int64_t partNumber, GetObjectResult& source,
                                          std::optional<ByteSpan> range);
  S3Result<CompleteMultipartResult> CompleteMultipart(const S3Caller& caller,
                                                      std::string_view bucket, std::string_view key,
                                                      std::string_view uploadId,
                                                      const std::vector<CompletedPart>& parts);
  S3Status AbortMultipart(const S3Caller& caller, std::string_view bucket, std::string_view key,
                          std::string_view uploadId);
  S3Status ListMultipartChunks(const S3Caller& caller, std::string_view bucket,
                               std::string_view key, std::string_view uploadId);

 private:
  Store& store_;
};

}  // namespace varnoke::s3
