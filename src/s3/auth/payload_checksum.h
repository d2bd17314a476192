// Integrity checks of an upload's decoded bytes: the checksum a client sends as an
// x-amz-checksum-<algorithm> header or in the aws-chunked trailer, and Content-MD5. A reader
// computes them while the body streams through and fails at the end on a mismatch, so that the
// writer, which commits only after the end, stores nothing.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/error.h"
#include "http/headers.h"
#include "http/request.h"
#include "s3/auth/checksum.h"
#include "s3/auth/chunked_payload.h"
#include "s3/s3_error.h"

namespace varnoke::s3::auth {

// What to verify for one upload.
struct PayloadChecksumPlan {
  std::optional<ChecksumAlgorithm> algorithm;  // none: no checksum to verify
  std::string expected;                        // raw value from the header, when not in trailer
  bool inTrailer = false;                      // the value arrives in the aws-chunked trailer
  std::optional<std::string> expectedMd5;      // raw 16 bytes of Content-MD5, set by the caller
  // Raw 32 bytes of the SHA-256 that a signed x-amz-content-sha256 declares, set by the caller.
  std::optional<std::string> expectedSha256;
};

// The SHA-256 that a request signed with Signature Version 4 (`authMethod` "v4") declares for
// its body: x-amz-content-sha256 holding 64 hexadecimal digits, as raw 32 bytes. None for other
// requests and for UNSIGNED-PAYLOAD and the STREAMING-* forms, whose bodies carry no such hash.
std::optional<std::string> declaredPayloadSha256(const http::Headers& headers,
                                                 std::string_view authMethod);

// Reads the checksum headers: x-amz-checksum-<algorithm> (the value must be the Base64 of a
// value of that algorithm's size), x-amz-trailer (a comma-separated list of
// x-amz-checksum-<algorithm> names) and x-amz-sdk-checksum-algorithm (names the algorithm only).
// x-amz-checksum-type, -algorithm and -mode are other headers and are ignored. InvalidRequest
// for an unknown algorithm, an invalid header value, or more than one checksum to verify.
S3Result<PayloadChecksumPlan> planPayloadChecksum(const http::Headers& headers);

// The 16 raw bytes of a Content-MD5 header (standard Base64); InvalidDigest otherwise.
S3Result<std::string> parseContentMd5(std::string_view header);

// The errno value that marks a checksum or MD5 mismatch found at the end of the body (answered
// with 400 BadDigest). No read of a socket or file reports it.
inline constexpr int kBadDigestErrno = EILSEQ;
bool isBadDigest(const Error& error);

// The errno value that marks a body whose SHA-256 differs from the declared one (answered
// with 400 XAmzContentSHA256Mismatch). No read of a socket or file reports it either.
inline constexpr int kPayloadHashErrno = EDOM;

// The S3 answer for a failure of an upload body read: SignatureDoesNotMatch for the
// invalid-chunk failure, BadDigest for a checksum mismatch, XAmzContentSHA256Mismatch for a
// declared SHA-256 mismatch, nullopt for any other failure.
std::optional<S3Error> payloadFailureToS3(const Error& error);

// A BodyReader that passes `inner` through, computing the planned checksum, the planned
// SHA-256, and MD5 when asked (a planned Content-MD5 or `computeMd5`). When `inner` ends it compares them with the expected
// values (a trailer value from `trailerSource`, which must be the decoder `inner` reads from or
// one below it) and reports a mismatch or a missing trailer value as a failure with sysErrno
// kBadDigestErrno instead of the end. Other failures of `inner` pass through unchanged.
class VerifyingBodyReader : public http::BodyReader {
 public:
  // `inner` and `trailerSource` (may be null) must outlive the reader.
  VerifyingBodyReader(http::BodyReader& inner, PayloadChecksumPlan plan,
                      const AwsChunkedReader* trailerSource, bool computeMd5 = false);

  Result<size_t> read(char* buf, size_t size) override;
  void setDeadline(std::optional<Clock::time_point> deadline) override;

  bool atEnd() const { return done_; }
  uint64_t size() const { return size_; }
  // After the end: the raw MD5 (when computed) and the checksum as Base64 (when planned).
  const std::string& md5() const { return md5_; }
  const std::string& checksumBase64() const { return checksumBase64_; }

 private:
  Status finish();

  http::BodyReader& inner_;
  PayloadChecksumPlan plan_;
  const AwsChunkedReader* trailerSource_;
  std::optional<Checksum> checksum_;
  std::optional<Hasher> md5Hasher_;
  std::optional<Hasher> sha256Hasher_;
  uint64_t size_ = 0;
  bool done_ = false;
  std::optional<Error> error_;
  std::string md5_;
  std::string checksumBase64_;
};

}  // namespace varnoke::s3::auth
