// AWS Signature Version 2 in the Authorization header ("AWS <access key>:<signature>"):
// HMAC-SHA1 over a string made of the method, two content headers, the request time, the
// x-amz-* headers and the canonical resource.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/request.h"
#include "s3/auth/request_time.h"
#include "s3/auth/signed_request.h"
#include "s3/s3_error.h"

namespace varnoke::s3::auth {

struct SigV2Authorization {
  std::string accessKey;
  std::string signature;  // Base64, as sent
};

// Matches `^AWS ([^:]*):(.*)$` (the signature holds no line feed). InvalidArgument otherwise.
S3Result<SigV2Authorization> parseSigV2Authorization(std::string_view header);

// The decoded path followed by the sub-resources present in the query (acl, lifecycle,
// location, logging, notification, partNumber, policy, requestPayment, torrent, uploadId,
// uploads, versionId, versioning, versions, in this order): "?" before the first, "&" before
// the others, each "name" or "name=value" when its first value is not empty.
std::string sigv2CanonicalResource(std::string_view decodedPath, const http::QueryParams& query);

// Lines joined by line feeds: method, Content-MD5, Content-Type, the request time in RFC 1123
// GMT form, one "name:value" per x-amz-* header (lowercase names in byte order, first value
// trimmed), and the canonical resource.
std::string sigv2StringToSign(std::string_view method, const http::Headers& headers,
                              std::string_view decodedPath, const http::QueryParams& query,
                              const RequestTime& time);
// The same with the date line given as text.
std::string sigv2StringToSign(std::string_view method, const http::Headers& headers,
                              std::string_view decodedPath, const http::QueryParams& query,
                              std::string_view dateLine);

// Standard Base64 of HMAC-SHA1 of `toSign` under the secret.
std::string signatureV2(std::string_view secret, std::string_view toSign);

// Verifies a parsed header against the request; gives the access key. Checks in order: the
// secret (InternalError, InvalidAccessKeyId), the request time (AccessDenied,
// RequestTimeTooSkewed), and the signature, compared exactly (AccessDenied). The signature may
// sign the date line as the parsed time in RFC 1123 GMT form, or as the Date header was sent
// (empty when the request is dated by x-amz-date), as AWS's own clients do.
S3Result<std::string> verifySigV2(const SigV2Authorization& authorization,
                                  const SignedRequest& request, const SecretLookup& secret,
                                  std::chrono::system_clock::time_point now);

}  // namespace varnoke::s3::auth
