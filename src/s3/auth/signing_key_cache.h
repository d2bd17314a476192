// The SigV4 signing keys of incoming requests, derived once per access key, day and region
// and then kept: a client signs every request of a day in one region with the same key, and
// deriving it costs four HMAC-SHA256 computations per request. An entry remembers the secret
// it was derived from, so a secret that changed (a bucket's new key pair) derives anew and a
// key is never served for another secret. Bounded: when full, the cache starts over.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace varnoke::s3::auth {

// At most this many keys are kept.
inline constexpr size_t kMaxCachedSigningKeys = 4096;

// aws::signingKey(secret, credentialDate, region) for the S3 service, from the cache when
// `accessKey` signed with the same secret on that day in that region before.
std::string cachedSigningKey(std::string_view accessKey, std::string_view secret,
                             std::string_view credentialDate, std::string_view region);

}  // namespace varnoke::s3::auth
