// What a request signature covers, as plain values, and the outcome of looking up the secret of
// the access key that signed it. Both signature versions verify against these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/headers.h"
#include "http/request.h"
#include "s3/s3_error.h"

namespace varnoke::s3::auth {

// The signed parts of a request. The referenced objects must outlive the view.
struct SignedRequest {
  std::string_view method;         // "GET", "PUT", ...
  std::string_view path;           // the decoded request path, "/bucket/key"
  const http::QueryParams& query;  // decoded, in the order given
  const http::Headers& headers;
  std::string_view host;  // the request's host (the forwarded host when one was given)
};

enum class AuthScheme { SigV4, SigV2, Unsigned };

// SigV4 when the Authorization header begins with "AWS4-HMAC-SHA256 ", SigV2 when it begins with
// "AWS ", else (missing header included) Unsigned.
AuthScheme authSchemeOf(std::string_view authorization);

// The secret of an access key: a failure of the lookup, no secret, or the secret.
using SecretLookup = Result<std::optional<std::string>>;

// The secret, or InternalError with the lookup's text, or InvalidAccessKeyId when there is none.
// An empty secret counts as none: anyone could sign with it.
S3Result<std::string> requireSecret(const SecretLookup& lookup);

}  // namespace varnoke::s3::auth
