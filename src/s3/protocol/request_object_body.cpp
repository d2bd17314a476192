#include "s3/protocol/request_object_body.h"

#include <optional>
#include <utility>

#include "core/settings.h"
#include "s3/auth/chunked_payload.h"
#include "s3/auth/payload_checksum.h"
#include "s3/auth/sigv4_context.h"
#include "s3/protocol/body_preread.h"
#include "s3/protocol/parameters.h"

namespace varnoke::s3 {
namespace {

S3Error bodyReadFailure(const Error& error, bool streamed) {
  if (auto s3 = auth::payloadFailureToS3(error)) return *s3;
  if (error.sysErrno == ETIMEDOUT) return s3Error(S3Code::RequestTimeout);
  // A body of known length left on the connection ends short only when the connection does.
  if (streamed) return s3Error(S3Code::IncompleteBody);
  return internalError(error);
}

// The request body, unwrapped from its aws-chunked framing when it has one, and passed
// through the checksum verifier.
class RequestObjectBody : public ObjectBody {
 public:
  RequestObjectBody(http::Request& request, const std::optional<auth::SigV4Context>& sigV4,
                    auth::PayloadEncoding encoding, auth::PayloadChecksumPlan plan,
                    std::optional<uint64_t> declaredLength, std::optional<uint64_t> sizeCap,
                    bool streamed)
      : declaredLength_(declaredLength), sizeCap_(sizeCap), plan_(plan), streamed_(streamed) {
    http::BodyReader* source = &request.body();
    if (encoding != auth::PayloadEncoding::Plain) {
      std::optional<auth::ChunkSigningKey> signing;
      if (sigV4) signing = auth::chunkSigningKeyOf(*sigV4);
      decoder_ = std::make_unique<auth::AwsChunkedReader>(*source, encoding, std::move(signing));
      source = decoder_.get();
    } else {
      spool_ = dynamic_cast<SpoolBodyReader*>(source);
    }
    verifier_ =
        std::make_unique<auth::VerifyingBodyReader>(*source, std::move(plan), decoder_.get());
  }

  S3Result<size_t> read(char* buf, size_t size) override {
    // Like the pre-read, a streamed body may stop for the body read time-out at most, each
    // time; one that keeps moving is read to its end.
    if (streamed_) {
      verifier_->setDeadline(http::BodyReader::Clock::now() + settings().bodyReadTimeout);
    }
    auto n = verifier_->read(buf, size);
    if (streamed_ && (!n || *n == 0)) verifier_->setDeadline(std::nullopt);
    if (!n) return std::unexpected(bodyReadFailure(n.error(), streamed_));
    read_ += *n;
    if (sizeCap_ && read_ > *sizeCap_) return s3Fail(S3Code::EntityTooLarge);
    return *n;
  }

  S3Status finish() override {
    uint64_t size = taken_ ? takenSize_ : verifier_->size();
    if (declaredLength_ && size != *declaredLength_) return s3Fail(S3Code::IncompleteBody);
    return {};
  }

  std::optional<uint64_t> knownSize() const override { return declaredLength_; }

  std::optional<SpooledContent> takeSpooledContent() override {
    // A spooled plain body is the content itself; with a checksum to verify it has to be
    // read through the verifier instead.
    if (!spool_ || plan_.algorithm) return std::nullopt;
    auto content = spool_->take();
    if (content) {
      taken_ = true;
      takenSize_ = content->size;
    }
    return content;
  }

 private:
  std::optional<uint64_t> declaredLength_;
  std::optional<uint64_t> sizeCap_;
  uint64_t read_ = 0;
  auth::PayloadChecksumPlan plan_;
  std::unique_ptr<auth::AwsChunkedReader> decoder_;
  std::unique_ptr<auth::VerifyingBodyReader> verifier_;
  SpoolBodyReader* spool_ = nullptr;
  bool taken_ = false;
  uint64_t takenSize_ = 0;
  bool streamed_ = false;
};

}  // namespace

S3Result<std::unique_ptr<ObjectBody>> makeObjectBody(http::Request& request,
                                                     const S3Caller& caller) {
  auto encoding = auth::payloadEncodingOf(request.headers.get("X-Amz-Content-Sha256"));
  auto plan = auth::planPayloadChecksum(request.headers);
  if (!plan) return std::unexpected(plan.error());
  // A body with one Content-Length was read, capped and checked against its Content-MD5 and
  // declared SHA-256 by the pre-read, unless the pre-read left it on the connection (a large
  // part); one of unknown length is held to the same as it streams, and so is a left one.
  const bool streamed = bodyStreamed(request);
  const bool preRead = request.headers.count("Content-Length") == 1 && !streamed;
  std::optional<uint64_t> sizeCap;
  if (!preRead) sizeCap = kMaxBodyLength;
  if (encoding == auth::PayloadEncoding::Plain && !preRead) {
    plan->expectedSha256 = auth::declaredPayloadSha256(request.headers, caller.methodName());
  }
  // Content-MD5 is the digest of the object's bytes: of an aws-chunked body once decoded (the
  // pre-read leaves those alone), of a plain one as it streams when it was not pre-read.
  if ((encoding != auth::PayloadEncoding::Plain || !preRead) &&
      request.headers.count("Content-Md5") == 1) {
    auto md5 = auth::parseContentMd5(request.headers.get("Content-Md5"));
    if (!md5) return std::unexpected(md5.error());
    plan->expectedMd5 = std::move(*md5);
  }
  std::optional<uint64_t> declared;
  if (encoding != auth::PayloadEncoding::Plain) {
    if (const std::string* d = request.headers.find("X-Amz-Decoded-Content-Length")) {
      auto v = parseDecimalInt64(*d);
      if (!v || *v < 0) return s3Fail(S3Code::InvalidArgument);
      declared = static_cast<uint64_t>(*v);
    }
  } else if (request.headers.count("Content-Length") == 1) {
    // The pre-read has read exactly this many bytes, or left exactly this many on the
    // connection.
    auto v = parseDecimalInt64(request.headers.get("Content-Length"));
    if (v && *v >= 0) declared = static_cast<uint64_t>(*v);
  }
  return std::make_unique<RequestObjectBody>(request, caller.sigV4, encoding, std::move(*plan),
                                             declared, sizeCap, streamed);
}

}  // namespace varnoke::s3
