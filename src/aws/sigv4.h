// AWS Signature Version 4 for S3, as plain functions of plain values: the canonical request
// (with the URI encoding of paths and query parameters), the credential scope, the string to
// sign, the signing key and the signature. The verifier of incoming requests (s3/auth) and the
// signer of outgoing ones (aws/request_signer.h) are both built on these, so the two cannot
// disagree. S3 encodes paths once, unlike the other AWS services.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"
#include "http/request.h"

namespace varnoke::aws {

inline constexpr std::string_view kSigV4Algorithm = "AWS4-HMAC-SHA256";
inline constexpr std::string_view kS3Service = "s3";
inline constexpr std::string_view kDefaultRegion = "us-east-1";
// The payload hash of an empty body, and the one a client sends to leave the body unsigned.
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// The decoded path with each "/"-separated segment URI-encoded (http::uriEncode: every byte
// but A-Z a-z 0-9 "-" "." "_" "~" as upper-case %XX).
std::string canonicalPath(std::string_view decodedPath);
// Parameters sorted by name (values of one name in the order given), each "name=value"
// URI-encoded, joined with "&".
std::string canonicalQuery(const http::QueryParams& query);
// One "name:value\n" line per signed name (in the order given): host takes `host`, any other
// name the first value of that header trimmed of white space (empty when missing).
std::string canonicalHeaders(const http::Headers& headers,
                             const std::vector<std::string>& signedNames, std::string_view host);
// The six parts joined by line feeds: method, canonical path, canonical query, canonical
// headers, signed names joined with ";", payload hash. `signedNames` must be lower case and
// sorted.
std::string canonicalRequest(std::string_view method, std::string_view decodedPath,
                             const http::QueryParams& query, const http::Headers& headers,
                             const std::vector<std::string>& signedNames, std::string_view host,
                             std::string_view payloadHash);

// "<date>/<region>/<service>/aws4_request".
std::string credentialScope(std::string_view credentialDate, std::string_view region,
                            std::string_view service = kS3Service);
// "AWS4-HMAC-SHA256\n<amzDate>\n<scope>\n<hex SHA-256 of the canonical request>".
std::string stringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest);
// The HMAC-SHA256 chain over date, region, service and "aws4_request" starting from
// "AWS4" + secret (raw 32 bytes).
std::string signingKey(std::string_view secret, std::string_view credentialDate,
                       std::string_view region, std::string_view service = kS3Service);
// Lowercase hexadecimal HMAC-SHA256 of `toSign` under the raw signing key.
std::string signatureV4(std::string_view signingKey, std::string_view toSign);

// "20130524T000000Z": a UTC time as x-amz-date carries it. Its first eight characters are the
// credential date of the scope.
std::string amzDateOf(std::chrono::sys_seconds time);

}  // namespace varnoke::aws
