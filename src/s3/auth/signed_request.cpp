/*
 * Classifies the Authorization header by its prefix and turns a secret lookup into the secret or
 * an S3 error.
 */
#include "s3/auth/signed_request.h"

namespace varnoke::s3::auth {

AuthScheme authSchemeOf(std::string_view authorization) {
  // The prefix includes the space, so a bare "AWS4-HMAC-SHA256" is Unsigned.
  if (authorization.starts_with("AWS4-HMAC-SHA256 ")) return AuthScheme::SigV4;
  if (authorization.starts_with("AWS ")) return AuthScheme::SigV2;
  return AuthScheme::Unsigned;
}

S3Result<std::string> requireSecret(const SecretLookup& lookup) {
  if (!lookup) return std::unexpected(internalError(lookup.error()));
  if (!*lookup || (*lookup)->empty()) return s3Fail(S3Code::InvalidAccessKeyId);
  return **lookup;
}

}  // namespace varnoke::s3::auth
