// Authentication of S3 requests: Signature Version 4 or 2 in the Authorization header, chosen
// by its first word; anything else is handed to the backend's CustomAuth, which refuses it.
// On success the request variables hold the method and the access key ("authAccessKey").
#pragma once

#include "s3/protocol/s3_exchange.h"

namespace varnoke::s3 {

// AccessDenied, AuthorizationHeaderMalformed, InvalidArgument, InvalidAccessKeyId,
// RequestTimeTooSkewed, SignatureDoesNotMatch or InternalError when the request is refused.
S3Status authenticate(S3Exchange& ex);

}  // namespace varnoke::s3
