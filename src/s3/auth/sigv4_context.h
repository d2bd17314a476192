// What a request verified with Signature Version 4 leaves behind for what follows: the scope
// it was signed in and the derived signing key, which the signed chunks of an aws-chunked
// body are checked with.
#pragma once

#include <string>

namespace varnoke::s3::auth {

// What a verified SigV4 request leaves for decoding its signed chunks.
struct SigV4Context {
  std::string accessKey;
  std::string region;
  std::string credentialDate;
  std::string signature;    // the request's signature: the seed of the chunk chain
  std::string signingKey;   // raw bytes
  std::string requestTime;  // "yyyymmddThhmmssZ" as signed
  // "<date>/<region>/s3/aws4_request".
  std::string scope() const;
};

}  // namespace varnoke::s3::auth
