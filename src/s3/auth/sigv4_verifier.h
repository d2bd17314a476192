// AWS Signature Version 4 in the Authorization header of incoming requests: parsing the header
// and the verification of a request against the secret of its access key. The canonical
// request, string to sign and signing key are the shared ones of aws/sigv4.h.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/sigv4.h"
#include "http/headers.h"
#include "http/request.h"
#include "s3/auth/signed_request.h"
#include "s3/auth/sigv4_context.h"
#include "s3/s3_error.h"

namespace varnoke::s3::auth {

struct SigV4Authorization {
  std::string accessKey;
  std::string credentialDate;              // as written in the scope, compared with nothing
  std::string region;                      // likewise
  std::vector<std::string> signedHeaders;  // split at ";", sorted in byte order
  std::string signature;                   // as sent
};

// Matches `^AWS4-HMAC-SHA256 Credential=([^/]*)/([^/]*)/([^/]*)/s3/aws4_request,
// ?SignedHeaders=([^,]+), ?Signature=(.+)$` (the signature is the rest of the text and holds no
// line feed). AuthorizationHeaderMalformed when the header does not fit.
S3Result<SigV4Authorization> parseSigV4Authorization(std::string_view header);

// AccessDenied unless the signed names (letter case ignored) include host and the header that
// dates the request: x-amz-date, or date when x-amz-date is missing or empty. A signature that
// leaves out its host could be sent to another host; one that leaves out its date could be
// replayed with another date header naming the same clock time in another zone.
S3Status checkSignedHeaders(const std::vector<std::string>& signedNames,
                            const http::Headers& headers);

// Verifies a parsed header against the request. Checks in order: the signed names
// (checkSignedHeaders: AccessDenied), the secret (InternalError on a lookup failure,
// InvalidAccessKeyId when none or empty), the request time (AccessDenied,
// RequestTimeTooSkewed), and the signature, compared exactly (SignatureDoesNotMatch).
S3Result<SigV4Context> verifySigV4(const SigV4Authorization& authorization,
                                   const SignedRequest& request, const SecretLookup& secret,
                                   std::chrono::system_clock::time_point now);

}  // namespace varnoke::s3::auth
