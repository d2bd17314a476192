/*
 * Turns an upload's checksum headers into a PayloadChecksumPlan, then checks the body against that
 * plan as it streams. VerifyingBodyReader hashes every byte it passes on. When the inner reader
 * reports the end, it compares Content-MD5, the declared SHA-256 and the x-amz-checksum value,
 * taking the checksum from the decoder's trailers when the plan is inTrailer. Verification
 * failures carry their own errno tags, which payloadFailureToS3 maps to S3 error codes.
 */
#include "s3/auth/payload_checksum.h"

#include <fmt/format.h>

#include "http/headers.h"

namespace varnoke::s3::auth {
namespace {

constexpr std::string_view kChecksumPrefix = "x-amz-checksum-";
// Headers that share the prefix but carry no checksum value.
constexpr std::string_view kOtherChecksumHeaders[] = {"type", "algorithm", "mode"};

std::unexpected<S3Error> invalidRequest(std::string message) {
  return std::unexpected(s3Error(S3Code::InvalidRequest, std::move(message)));
}

std::string upperName(ChecksumAlgorithm algorithm) {
  std::string out(checksumName(algorithm));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Records one checksum source; a second one for the same upload is refused.
S3Status addSource(PayloadChecksumPlan& plan, ChecksumAlgorithm algorithm) {
  // The check spans both the headers and the x-amz-trailer list, so x-amz-checksum-crc32 together
  // with a trailer of x-amz-checksum-sha256 is refused too.
  if (plan.algorithm)
    return invalidRequest(
        "Expecting a single x-amz-checksum- header. Multiple checksum Types "
        "are not allowed.");
  plan.algorithm = algorithm;
  return {};
}

}  // namespace

S3Result<PayloadChecksumPlan> planPayloadChecksum(const http::Headers& headers) {
  PayloadChecksumPlan plan;
  for (const auto& [name, value] : headers) {
    // A name that is only the prefix, with nothing after it, is skipped.
    if (name.size() <= kChecksumPrefix.size() ||
        !http::iequals(std::string_view(name).substr(0, kChecksumPrefix.size()), kChecksumPrefix))
      continue;
    std::string_view suffix = std::string_view(name).substr(kChecksumPrefix.size());
    bool other = false;
    for (std::string_view skip : kOtherChecksumHeaders)
      other = other || http::iequals(suffix, skip);
    if (other) continue;
    auto algorithm = parseChecksumAlgorithm(suffix);
    if (!algorithm) return invalidRequest(fmt::format("Unsupported checksum header: {}.", name));
    auto raw = base64Decode(http::trimWhiteSpace(value));
    // The value must decode to exactly the algorithm's raw size; a SHA-256 value is 44 Base64
    // characters for 32 bytes.
    if (!raw || raw->size() != checksumSize(*algorithm))
      return invalidRequest(fmt::format("Value for {} header is invalid.", name));
    if (auto added = addSource(plan, *algorithm); !added) return std::unexpected(added.error());
    plan.expected = std::move(*raw);
  }

  // Trailer-declared checksums leave plan.expected empty; the value is read from the decoded
  // trailer in VerifyingBodyReader::finish.
  if (const std::string* trailer = headers.find("x-amz-trailer")) {
    std::string_view list = *trailer;
    for (;;) {
      size_t comma = list.find(',');
      std::string_view item = http::trimWhiteSpace(list.substr(0, comma));
      if (!item.empty()) {
        // Here the item is passed with its full header name, whereas the header loop passes only
        // the suffix.
        auto algorithm =
            item.size() > kChecksumPrefix.size() &&
                    http::iequals(item.substr(0, kChecksumPrefix.size()), kChecksumPrefix)
                ? parseChecksumAlgorithm(item)
                : std::nullopt;
        if (!algorithm)
          return invalidRequest(
              "The value specified in the x-amz-trailer header is "
              "not supported");
        if (auto added = addSource(plan, *algorithm); !added) return std::unexpected(added.error());
        plan.inTrailer = true;
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }

  if (const std::string* sdk = headers.find("x-amz-sdk-checksum-algorithm")) {
    std::string_view name = http::trimWhiteSpace(*sdk);
    // This header is only validated; it never sets the plan's algorithm.
    if (!name.empty() && !parseChecksumAlgorithm(name))
      return invalidRequest("Value for x-amz-sdk-checksum-algorithm header is invalid.");
  }
  return plan;
}

S3Result<std::string> parseContentMd5(std::string_view header) {
  auto raw = base64Decode(header);
  if (!raw || raw->size() != 16) return s3Fail(S3Code::InvalidDigest);
  return std::move(*raw);
}

std::optional<std::string> declaredPayloadSha256(const http::Headers& headers,
                                                 std::string_view authMethod) {
  if (authMethod != "v4") return std::nullopt;
  const std::string* value = headers.find("x-amz-content-sha256");
  // Only a 64-character value can be a hex SHA-256, so streaming markers and UNSIGNED-PAYLOAD give
  // nullopt, as does non-hex text through hexDecode.
  if (!value || value->size() != 64) return std::nullopt;
  return hexDecode(*value);
}

bool isBadDigest(const Error& error) { return error.sysErrno == kBadDigestErrno; }

std::optional<S3Error> payloadFailureToS3(const Error& error) {
  // Errors without any of the three tags are left to the caller.
  if (isInvalidChunk(error)) return s3Error(S3Code::SignatureDoesNotMatch);
  if (isBadDigest(error)) return s3Error(S3Code::BadDigest, error.message);
  if (error.sysErrno == kPayloadHashErrno) return s3Error(S3Code::XAmzContentSHA256Mismatch);
  return std::nullopt;
}

VerifyingBodyReader::VerifyingBodyReader(http::BodyReader& inner, PayloadChecksumPlan plan,
                                         const AwsChunkedReader* trailerSource, bool computeMd5)
    : inner_(inner), plan_(std::move(plan)), trailerSource_(trailerSource) {
  if (plan_.algorithm) checksum_.emplace(*plan_.algorithm);
  // MD5 is computed when requested even without an expected value, so md5_ is filled at the end
  // either way.
  if (computeMd5 || plan_.expectedMd5) md5Hasher_.emplace(DigestKind::Md5);
  if (plan_.expectedSha256) sha256Hasher_.emplace(DigestKind::Sha256);
}

void VerifyingBodyReader::setDeadline(std::optional<Clock::time_point> deadline) {
  inner_.setDeadline(deadline);
}

Result<size_t> VerifyingBodyReader::read(char* buf, size_t size) {
  if (error_) return std::unexpected(*error_);
  // A zero-size request returns 0 without reading, so it never triggers the final verification.
  if (done_ || size == 0) return size_t{0};
  auto n = inner_.read(buf, size);
  // Errors of the inner reader are passed on as they are and not stored, unlike verification
  // failures.
  if (!n) return n;
  if (*n > 0) {
    std::string_view data(buf, *n);
    if (checksum_) checksum_->update(data);
    if (md5Hasher_) md5Hasher_->update(data);
    if (sha256Hasher_) sha256Hasher_->update(data);
    size_ += *n;
    return n;
  }
  // Verification runs once, on the first 0 from the inner reader. Its failure is stored so that
  // later reads repeat it, and after success later reads return 0.
  if (auto verified = finish(); !verified) {
    error_ = verified.error();
    return std::unexpected(*error_);
  }
  done_ = true;
  return size_t{0};
}

Status VerifyingBodyReader::finish() {
  if (md5Hasher_) md5_ = md5Hasher_->finish();
  // The checks run in the order MD5, SHA-256, checksum, and the first mismatch is the error
  // reported.
  if (plan_.expectedMd5 && !constantTimeEquals(md5_, *plan_.expectedMd5))
    return fail(std::string(defaultMessage(S3Code::BadDigest)), kBadDigestErrno);
  if (sha256Hasher_ && !constantTimeEquals(sha256Hasher_->finish(), *plan_.expectedSha256))
    return fail(std::string(defaultMessage(S3Code::XAmzContentSHA256Mismatch)), kPayloadHashErrno);
  if (!checksum_) return {};
  std::string actual = checksum_->finish();
  // The computed value is recorded before the comparison, so it is set even when the comparison
  // fails.
  checksumBase64_ = base64Encode(actual);
  std::string expected = plan_.expected;
  if (plan_.inTrailer) {
    std::string headerName = checksumHeaderName(*plan_.algorithm);
    // Without a trailer source, or without that trailer, the checksum counts as missing and fails
    // with the BadDigest tag.
    const std::string* value = trailerSource_ ? trailerSource_->trailer(headerName) : nullptr;
    auto raw = value ? base64Decode(*value) : std::nullopt;
    if (!raw)
      return fail(fmt::format("The {} trailer is missing or invalid.", headerName),
                  kBadDigestErrno);
    expected = std::move(*raw);
  }
  // A trailer value that decodes to the wrong length fails here, since constantTimeEquals rejects
  // differing sizes.
  if (!constantTimeEquals(actual, expected))
    return fail(fmt::format("The {} you specified did not match the calculated checksum.",
                            upperName(*plan_.algorithm)),
                kBadDigestErrno);
  return {};
}

}  // namespace varnoke::s3::auth
