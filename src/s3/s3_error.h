// S3 protocol errors: one enum of codes and one table giving each its HTTP status and fixed
// message. InternalError carries the failure's own text instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/expected.h"

namespace varnoke::s3 {

enum class S3Code {
  AccessDenied,
  AuthorizationHeaderMalformed,
  AuthorizationQueryParametersError,
  BadDigest,
  BucketAlreadyExists,
  BucketNotEmpty,
  EntityTooLarge,
  IllegalVersioningConfigurationException,
  IncompleteBody,
  InternalError,
  InvalidAccessKeyId,
  InvalidArgument,
  InvalidBucketName,
  InvalidDigest,
  InvalidPart,
  InvalidPartOrder,
  InvalidRange,
  InvalidRequest,
  MalformedXML,
  MetadataTooLarge,
  MethodNotAllowed,
  MissingContentLength,
  NoSuchBucket,
  NoSuchKey,
  NotImplemented,
  PreconditionFailed,
  RequestTimeTooSkewed,
  RequestTimeout,
  SignatureDoesNotMatch,
  XAmzContentSHA256Mismatch,  // the last code: kS3CodeCount follows it
};
inline constexpr size_t kS3CodeCount = static_cast<size_t>(S3Code::XAmzContentSHA256Mismatch) + 1;

struct S3Error {
  S3Code code = S3Code::InternalError;
  std::string message;

  int status() const;
  std::string_view codeName() const;
};

// The error with its table message.
S3Error s3Error(S3Code code);
// The error with a message of the caller's (InternalError's own text, a specific InvalidRequest).
S3Error s3Error(S3Code code, std::string message);
// A failure that is not a protocol error: InternalError with the failure's text.
S3Error internalError(const Error& error);

int statusOf(S3Code code);
std::string_view codeName(S3Code code);
std::string_view defaultMessage(S3Code code);

template <class T>
using S3Result = std::expected<T, S3Error>;
using S3Status = std::expected<void, S3Error>;

inline std::unexpected<S3Error> s3Fail(S3Code code) { return std::unexpected(s3Error(code)); }

}  // namespace varnoke::s3
