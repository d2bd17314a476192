// Signing of requests the service sends to S3 services (remote accounts of the file proxy):
// Signature Version 4 in the Authorization header, built from the same primitives that verify
// incoming requests. Pure: the time comes in as an argument.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "aws/sigv4.h"
#include "core/error.h"
#include "http/headers.h"
#include "http/request.h"

namespace varnoke::aws {

struct SigningCredentials {
  std::string accessKey;
  std::string secretKey;
  std::string region = std::string(kDefaultRegion);
  std::string service = std::string(kS3Service);
};

// A request about to be sent. The referenced objects must outlive the call.
struct OutgoingRequest {
  std::string_view method;         // "GET", "PUT", ...
  std::string_view path;           // decoded, "/bucket/key"; sent encoded as canonicalPath does
  const http::QueryParams& query;  // decoded parameters
  const http::Headers& headers;    // the headers to sign; Host must be among them
  std::string_view payloadHash;    // hex SHA-256 of the body, or kUnsignedPayload
};

// What signRequest adds to the request; addSignatureHeaders puts it into the headers to send.
struct RequestSignature {
  std::string amzDate;        // x-amz-date, "20130524T000000Z"
  std::string contentSha256;  // x-amz-content-sha256: the payload hash
  std::string scope;          // "20130524/us-east-1/s3/aws4_request"
  std::string signedHeaders;  // "host;range;x-amz-content-sha256;x-amz-date"
  std::string signature;      // lowercase hex; the seed of signed chunks, if any follow
  std::string authorization;  // the Authorization header value
};

// Signs every header of the request (names lowercased) together with x-amz-date (from `time`)
// and x-amz-content-sha256 (the payload hash); an Authorization, x-amz-date or
// x-amz-content-sha256 among the headers is left out, as the signature replaces them. Values
// are signed trimmed of white space. Fails, naming the cause, when the access key, the secret
// or the payload hash is empty, when Host is missing or empty, when a name is given twice
// (servers would sign the values joined, this service's verifier only the first), or when a
// value holds a line break.
Result<RequestSignature> signRequest(const OutgoingRequest& request,
                                     const SigningCredentials& credentials,
                                     std::chrono::sys_seconds time);

// Sets x-amz-date, x-amz-content-sha256 and Authorization in `headers` (the headers that were
// signed, about to be sent) from `signature`.
void addSignatureHeaders(http::Headers& headers, const RequestSignature& signature);

}  // namespace varnoke::aws
