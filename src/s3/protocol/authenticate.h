// Authentication of S3 requests: Signature Version 4 or 2 in the query string (presigned
// links, for GET, HEAD, PUT and DELETE of an object only; never together with an
// Authorization header) or in the Authorization header, chosen by its first word; anything
// else is handed to the backend's CustomAuth, which refuses it. The access key's signer is
// looked up once; on success `ex.caller` holds the method (V4 or V2 for either form), the
// access key, the user the request acts for and, for SigV4, the signing context, so a link
// acts with the same user and bucket rules as a signed request.
#pragma once

#include "s3/protocol/s3_exchange.h"

namespace varnoke::s3 {

// AccessDenied, AuthorizationHeaderMalformed, AuthorizationQueryParametersError,
// InvalidArgument, InvalidAccessKeyId, RequestTimeTooSkewed, SignatureDoesNotMatch or
// InternalError when the request is refused.
S3Status authenticate(S3Exchange& ex);

}  // namespace varnoke::s3
