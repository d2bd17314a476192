// AWS Signature Version 4 in the Authorization header, for S3 (single-encoded paths): parsing
// the header, the canonical request, the string to sign, the signing key, and the verification
// of a request against the secret of its access key.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"
#include "http/request.h"
#include "s3/auth/signed_request.h"
#include "s3/s3_error.h"

namespace varnoke::s3::auth {

inline constexpr std::string_view kSigV4Algorithm = "AWS4-HMAC-SHA256";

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

// Percent-encodes every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper case).
std::string uriEncode(std::string_view text);
// The decoded path with each "/"-separated segment encoded by uriEncode.
std::string canonicalPath(std::string_view decodedPath);
// Parameters sorted by name (values of one name in the order given), each "name=value" encoded
// by uriEncode, joined with "&".
std::string canonicalQuery(const http::QueryParams& query);
// One "name:value\n" line per signed name (in the order given): host takes `host`, any other
// name the first value of that header trimmed of white space (empty when missing).
std::string canonicalHeaders(const http::Headers& headers,
                             const std::vector<std::string>& signedNames, std::string_view host);
// The six parts joined by line feeds: method, canonical path, canonical query, canonical
// headers, signed names joined with ";", payload hash. `signedNames` must be sorted.
std::string canonicalRequest(std::string_view method, std::string_view decodedPath,
                             const http::QueryParams& query, const http::Headers& headers,
                             const std::vector<std::string>& signedNames, std::string_view host,
                             std::string_view payloadHash);
// "<date>/<region>/s3/aws4_request".
std::string credentialScope(std::string_view credentialDate, std::string_view region);
// "AWS4-HMAC-SHA256\n<amzDate>\n<scope>\n<hex SHA-256 of the canonical request>".
std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest);
// The HMAC-SHA256 chain over date, region, "s3" and "aws4_request" starting from "AWS4" +
// secret (raw 32 bytes).
std::string signingKey(std::string_view secret, std::string_view credentialDate,
                       std::string_view region);
// Lowercase hexadecimal HMAC-SHA256 of `toSign` under the raw signing key.
std::string signatureV4(std::string_view signingKey, std::string_view toSign);

// AccessDenied unless the signed names (letter case ignored) include host and the header that
// dates the request: x-amz-date, or date when x-amz-date is missing or empty. A signature that
// leaves out its host could be sent to another host; one that leaves out its date could be
// replayed with another date header naming the same clock time in another zone.
S3Status checkSignedHeaders(const std::vector<std::string>& signedNames,
                            const http::Headers& headers);

// What a verified SigV4 request leaves for decoding its signed chunks.
struct SigV4Context {
  std::string accessKey;
  std::string region;
  std::string credentialDate;
  std::string signature;    // the request's signature: the seed of the chunk chain
  std::string signingKey;   // raw bytes
  std::string requestTime;  // "yyyymmddThhmmssZ" as signed
  std::string scope() const { return credentialScope(credentialDate, region); }
};

// Verifies a parsed header against the request. Checks in order: the signed names
// (checkSignedHeaders: AccessDenied), the secret (InternalError on a lookup failure,
// InvalidAccessKeyId when none or empty), the request time (AccessDenied,
// RequestTimeTooSkewed), and the signature, compared exactly (SignatureDoesNotMatch).
S3Result<SigV4Context> verifySigV4(const SigV4Authorization& authorization,
                                   const SignedRequest& request, const SecretLookup& secret,
                                   std::chrono::system_clock::time_point now);

// The request variables of a SigV4 request: "authMethod" = "v4", "authAccessKey", and for chunk
// decoding "authRegion", "authSignature", "authSigningKey" (hex), "authRequestTime",
// "authCredentialDate".
using RequestVars = std::map<std::string, std::string, std::less<>>;
void recordSigV4Vars(const SigV4Context& context, RequestVars& vars);
// The context recorded by recordSigV4Vars; nullopt when the request was not signed with SigV4.
std::optional<SigV4Context> sigV4FromVars(const RequestVars& vars);

}  // namespace varnoke::s3::auth
