// Who an S3 request comes from, as authentication found it: filled once per request when the
// signature checks out, then handed to every backend operation, so nothing after
// authentication looks the caller up again or reads it back out of the request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "s3/auth/sigv4_context.h"

namespace varnoke::s3 {

// The signature scheme a request was verified with (header or query string alike).
enum class AuthMethod { V4, V2 };

struct S3Caller {
  AuthMethod method = AuthMethod::V4;
  // The access key the request was signed with.
  std::string accessKey;
  // The user the request acts for: the owner of the bucket whose key pair signed it, else
  // the access key itself (a hosting-panel user signing with the password of its users file).
  std::string user;
  // SigV4 only: what decoding the request's signed chunks needs (the derived signing key
  // among it, kept raw).
  std::optional<auth::SigV4Context> sigV4;

  // The bucket the request names, as one lookup found it before the action ran: its name and
  // its owner ("" when its row names none). Nothing for a request that names no bucket or
  // creates one, or when the lookup may be out of date (see the S3 layer).
  struct Bucket {
    std::string name;
    std::string owner;
  };
  std::optional<Bucket> bucket;

  // "v4" or "v2", as the payload rules name the scheme.
  std::string_view methodName() const { return method == AuthMethod::V4 ? "v4" : "v2"; }
};

}  // namespace varnoke::s3
