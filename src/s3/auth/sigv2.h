// AWS Signature Version 2 in the Authorization header ("AWS <access key>:<signature>"):
// HMAC-SHA1 over a string made of the method, two content headers, the request time, the
// x-amz-* headers and the canonical resource.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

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

// Which query parameters count as sub-resources of the canonical resource.
enum class SubResourceList {
  // acl, lifecycle, location, logging, notification, partNumber, policy, requestPayment,
  // torrent, uploadId, uploads, versionId, versioning, versions.
  Documented,
  // The wider list that AWS's SDKs and s3cmd sign: the above and delete, cors, tagging,
  // restore, website, the response-* overrides and the other bucket and object
  // sub-resources.
  Clients,
};

// The decoded path followed by the sub-resources of `list` present in the query, in byte
// order of their names: "?" before the first, "&" before the others, each "name" or
// "name=value" when its first value is not empty.
std::string sigv2CanonicalResource(std::string_view decodedPath, const http::QueryParams& query,
                                   SubResourceList list = SubResourceList::Documented);

// The canonical resources a client may have signed, in the order they are tried: the
// documented list; then, when it differs, the clients' list; then botocore's form, which
// repeats the operation's selector: "/b/k?uploads?uploads".
std::vector<std::string> sigv2CanonicalResources(std::string_view decodedPath,
                                                 const http::QueryParams& query);

// Lines joined by line feeds: method, Content-MD5, Content-Type, the request time in RFC 1123
// GMT form, one "name:value" per x-amz-* header (lowercase names in byte order, first value
// trimmed), and the canonical resource of the documented list.
std::string sigv2StringToSign(std::string_view method, const http::Headers& headers,
                              std::string_view decodedPath, const http::QueryParams& query,
                              const RequestTime& time);
// The same with the date line given as text.
std::string sigv2StringToSign(std::string_view method, const http::Headers& headers,
                              std::string_view decodedPath, const http::QueryParams& query,
                              std::string_view dateLine);

// Standard Base64 of HMAC-SHA1 of `toSign` under the secret.
std::string signatureV2(std::string_view secret, std::string_view toSign);

// Whether `signature` is the signature under `secret` of the request with `dateLine` in the
// date position, over any of the canonical resources of sigv2CanonicalResources.
bool sigv2SignatureMatches(std::string_view secret, const SignedRequest& request,
                           std::string_view dateLine, std::string_view signature);

// Verifies a parsed header against the request; gives the access key. Checks in order: the
// secret (InternalError, InvalidAccessKeyId), the request time (AccessDenied,
// RequestTimeTooSkewed), and the signature, compared exactly (AccessDenied). The signature may
// sign the date line as the parsed time in RFC 1123 GMT form, or as the Date header was sent
// (empty when the request is dated by x-amz-date), as AWS's own clients do, and any of the
// canonical resources of sigv2CanonicalResources.
S3Result<std::string> verifySigV2(const SigV2Authorization& authorization,
                                  const SignedRequest& request, const SecretLookup& secret,
                                  std::chrono::system_clock::time_point now);

}  // namespace varnoke::s3::auth
