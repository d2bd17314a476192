// The account client: the one way the service talks to a remote account's S3 service, as an
// S3 client with the account's static keys. Requests go over libcurl, path-style
// (endpoint/bucket/key), signed with Signature Version 4 for region us-east-1 by the same
// src/aws code that verifies incoming requests.
//
// Every call makes its own connection and sends its request once: nothing is retried (a
// retried PUT or DELETE could act twice) and no redirect is followed. Certificates are
// verified. A connection must be made within S3ClientOptions::connectTimeout, and a call
// fails once fewer than kMinTransferBytesPerSecond have moved per second over stallTimeout
// (libcurl's low-speed limit), so neither a dead remote nor one that trickles can hold a
// request thread for ever. Only http and https are spoken.
//
// A client is made for one request and used by one thread; it holds no connection between
// calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/headers.h"
#include "proxy/remote/remote_accounts.h"
#include "proxy/remote/s3_client_error.h"
#include "proxy/remote/s3_replies.h"

namespace varnoke::proxy {

// The slowest transfer a call keeps up with for a whole stall time-out: 1 KiB a second.
inline constexpr long kMinTransferBytesPerSecond = 1024;

struct S3ClientOptions {
  std::chrono::milliseconds connectTimeout{10'000};
  // The stall time-out; settings().remoteStallTimeout (VARNOKE_REMOTE_STALL_SECONDS, 60 s)
  // unless a caller sets it.
  std::optional<std::chrono::seconds> stallTimeout;
};

// The head of a successful GetObject reply, known before the first byte of the body.
struct ObjectHead {
  int status = 0;
  http::Headers headers;                  // every header of the reply, as received
  std::string contentType;                // Content-Type, "" when none
  std::optional<uint64_t> contentLength;  // Content-Length, when given and well-formed
};

// Where GetObject delivers an object. onHead is called once, before any body bytes (also for
// an empty body); onData with each piece of the body as it arrives. Either returns false to
// stop the transfer (the call then fails with RequestCanceled). Neither is called when the
// remote answers with an error.
struct ObjectSink {
  std::function<bool(const ObjectHead& head)> onHead;
  std::function<bool(std::string_view bytes)> onData;
};

// A request body of known length that can be read again from its start.
class UploadBody {
 public:
  virtual ~UploadBody() = default;
  virtual uint64_t size() const = 0;
  // Reads up to `max` bytes into `buf`: the count read, 0 at the end.
  virtual Result<size_t> read(char* buf, size_t max) = 0;
  // Goes back to the first byte.
  virtual Status rewind() = 0;
};

// A body held in memory; the bytes must outlive the body.
class MemoryUploadBody : public UploadBody {
 public:
  explicit MemoryUploadBody(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<size_t> read(char* buf, size_t max) override;
  Status rewind() override;

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// `length` bytes of the open file `fd` from `offset` (read with pread, so the descriptor's
// own position is left alone). The descriptor is borrowed and must stay open.
class FileUploadBody : public UploadBody {
 public:
  FileUploadBody(int fd, uint64_t offset, uint64_t length)
      : fd_(fd), offset_(offset), length_(length) {}
  uint64_t size() const override { return length_; }
  Result<size_t> read(char* buf, size_t max) override;
  Status rewind() override;

 private:
  int fd_;
  uint64_t offset_;
  uint64_t length_;
  uint64_t pos_ = 0;
};

// The lowercase hex SHA-256 of the whole body; the body is rewound before and after.
Result<std::string> sha256HexOf(UploadBody& body);

struct PutObjectInput {
  std::string_view bucket;
  std::string_view key;
  UploadBody* body = nullptr;    // required; sent with its size as Content-Length
  std::string_view contentType;  // sent when not empty
  // Lowercase hex SHA-256 of the body when the caller knows it (sha256HexOf); empty signs
  // the request with UNSIGNED-PAYLOAD, which S3 services accept for a body not hashed ahead.
  std::string_view payloadSha256;
};

struct PutObjectOutput {
  std::string etag;  // the ETag header as received (quotes kept)
};

class S3Client {
 public:
  // The client for `account`. Reads nothing from the request; fails only when libcurl
  // cannot make a handle. The endpoint is read at each call, so a bad one fails the calls.
  static Result<S3Client> make(const S3Config& account, S3ClientOptions options = {});

  // GET /bucket/key: the head to sink.onHead, then the body to sink.onData as it arrives.
  // Returns the head. Fails: InvalidParameter for an empty bucket or key or a bucket holding
  // "/"; the remote's error (NoSuchKey, AccessDenied, ...); RequestError; RequestCanceled
  // when the sink stopped. A failure after onHead leaves the caller with part of the body.
  S3Result<ObjectHead> GetObject(std::string_view bucket, std::string_view key,
                                 const ObjectSink& sink);

  // PUT /bucket/key with the body. Fails as GetObject does, and with RequestError when
  // reading the body fails.
  S3Result<PutObjectOutput> PutObject(const PutObjectInput& input);

  // DELETE /bucket/key. S3 services answer success for a key they do not have. Fails:
  // InvalidParameter for an empty bucket or key; the remote's error; RequestError.
  S3Result<void> DeleteObject(std::string_view bucket, std::string_view key);

  // PUT /bucket/key with x-amz-copy-source "sourceBucket/sourceKey", both percent-encoded
  // with "/" inside the key kept. A 200 reply that carries an error document (S3 sends one
  // when the copy fails after the reply has begun) is that error.
  S3Result<void> CopyObject(std::string_view bucket, std::string_view key,
                            std::string_view sourceBucket, std::string_view sourceKey);

  // GET /bucket?list-type=2&prefix=...: one page (the prefix is sent also when empty; no
  // delimiter or page size). An empty `continuationToken` asks for the first page; another
  // is sent as continuation-token for the page it names. SerializationError for a reply that
  // is not a ListBucketResult.
  S3Result<ListObjectsV2Page> ListObjectsV2(std::string_view bucket, std::string_view prefix,
                                            std::string_view continuationToken = {});

 private:
  S3Client(S3Config account, S3ClientOptions options)
      : account_(std::move(account)), options_(options) {}

  S3Config account_;
  S3ClientOptions options_;
};

}  // namespace varnoke::proxy
