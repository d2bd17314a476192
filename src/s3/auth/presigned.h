// Requests signed in their query string (presigned URLs): AWS Signature Version 4
// (X-Amz-Algorithm, X-Amz-Credential, X-Amz-Date, X-Amz-Expires, X-Amz-SignedHeaders,
// X-Amz-Signature) and Signature Version 2 (AWSAccessKeyId, Expires, Signature). A link holds
// its signature and an expiry; whoever has the link may make that one request until then.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"
#include "s3/auth/request_time.h"
#include "s3/auth/signed_request.h"
#include "s3/auth/sigv4_verifier.h"
#include "s3/s3_error.h"

namespace varnoke::s3::auth {

// The longest validity of a link: a week, as AWS allows.
inline constexpr int64_t kMaxPresignedExpirySeconds = 604800;

enum class QuerySignature { None, V4, V2 };

// V4 when the query holds X-Amz-Algorithm, V2 when it holds AWSAccessKeyId or Signature,
// None otherwise.
QuerySignature querySignatureOf(const http::QueryParams& query);

struct PresignedV4 {
  SigV4Authorization authorization;  // from X-Amz-Credential, X-Amz-SignedHeaders, X-Amz-Signature
  RequestTime date;                  // X-Amz-Date
  int64_t expiresSeconds = 0;        // X-Amz-Expires, 1 to kMaxPresignedExpirySeconds
};

// Reads the SigV4 query parameters. AuthorizationQueryParametersError (with a message naming
// the fault) when one is missing or malformed: an algorithm other than AWS4-HMAC-SHA256, a
// credential not of the form key/date/region/s3/aws4_request, a date not in the form
// yyyymmddThhmmssZ, an expiry that is not a whole number from 1 to 604800, an empty signed
// header list or signature, a value holding a line feed.
S3Result<PresignedV4> parsePresignedV4(const http::QueryParams& query);

// Verifies a presigned SigV4 request. Checks in order: host and every x-amz-* header of the
// request among the signed headers (AccessDenied), the secret (InternalError, InvalidAccessKeyId), the date (AccessDenied
// "Request is not valid yet" when later than now + 15 minutes; AccessDenied "Request has
// expired" when now is past date + expiry), and the signature over the canonical request whose
// query is every parameter but X-Amz-Signature and whose payload hash is UNSIGNED-PAYLOAD: a
// link cannot know the body it will carry (SignatureDoesNotMatch).
S3Result<SigV4Context> verifyPresignedV4(const PresignedV4& presigned, const SignedRequest& request,
                                         const SecretLookup& secret,
                                         std::chrono::system_clock::time_point now);

struct PresignedV2 {
  std::string accessKey;  // AWSAccessKeyId
  std::string signature;  // Signature (Base64; a "+" that arrived as a space is restored)
  std::string expires;    // Expires as sent: seconds since the epoch, signed in the date line
  int64_t expiresAt = 0;  // its value
};

// Reads the SigV2 query parameters. AccessDenied when one of the three is missing or empty or
// Expires is not a whole number of seconds.
S3Result<PresignedV2> parsePresignedV2(const http::QueryParams& query);

// Verifies a presigned SigV2 request; gives the access key. Checks in order: the secret
// (InternalError, InvalidAccessKeyId), the expiry (AccessDenied "Request has expired" once
// passed; AuthorizationQueryParametersError when it lies more than a week and 15 minutes
// ahead, a link that would practically never expire), and the signature of the SigV2 string
// to sign with Expires in the date line (AccessDenied).
S3Result<std::string> verifyPresignedV2(const PresignedV2& presigned, const SignedRequest& request,
                                        const SecretLookup& secret,
                                        std::chrono::system_clock::time_point now);

}  // namespace varnoke::s3::auth
