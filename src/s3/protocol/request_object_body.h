// The ObjectBody of an S3 request: the request body as the pre-read left it, unwrapped from
// its aws-chunked framing and checked against the checksum the client sent.
#pragma once

#include <memory>

#include "http/request.h"
#include "s3/auth/caller.h"
#include "s3/object_body.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

// The body of an object write or part upload: STREAMING-AWS4-HMAC-SHA256-PAYLOAD and the two
// trailer forms are decoded, and a checksum the client sent (x-amz-checksum-<algorithm>
// header or trailer), the Content-MD5 of an aws-chunked body (the digest of the decoded bytes)
// and a declared decoded length are verified at the end. A body that was not
// pre-read (no Content-Length: chunked transfer encoding) is also held to its Content-MD5 and
// its signed x-amz-content-sha256 digest (BadDigest, XAmzContentSHA256Mismatch at the end) and
// to kMaxBodyLength (EntityTooLarge once passed). So is a body the pre-read left on the
// connection (bodyStreamed: a large part), which is held to its Content-Length instead, and
// like a pre-read body fails with RequestTimeout when it stops for the body read time-out and
// IncompleteBody when it ends early. Fails before reading with InvalidRequest for
// an unknown checksum algorithm and InvalidDigest for a Content-MD5 that is not 16 bytes.
S3Result<std::unique_ptr<ObjectBody>> makeObjectBody(http::Request& request,
                                                     const S3Caller& caller);

}  // namespace varnoke::s3
