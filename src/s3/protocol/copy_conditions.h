// The source side of a server-side copy, shared by object copies and part copies: the source
// named by x-amz-copy-source, opened for reading with the request user's read rules, and the
// four x-amz-copy-source-if-* conditions checked against it.
#pragma once

#include "http/headers.h"
#include "s3/backend/s3_backend.h"
#include "s3/protocol/copy_source.h"
#include "s3/protocol/s3_exchange.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

// The x-amz-copy-source-if-match, -if-none-match, -if-unmodified-since and
// -if-modified-since conditions against the source object; an empty header passes, tags are
// compared quoted whether or not the client quoted them, and an unreadable date or an
// unknown source time passes. Failure: 412 PreconditionFailed.
S3Status checkCopyConditions(const http::Headers& headers, const GetObjectResult& source);

struct OpenedCopySource {
  CopySource name;
  GetObjectResult object;
};

// Reads x-amz-copy-source, opens the source with GetObject as the request user and checks the
// copy conditions. With `refuseSelfCopy`, a source naming the request's own bucket and key
// fails with 400 InvalidRequest before anything is opened. Errors: those of parseCopySource
// and GetObject, InvalidRequest, PreconditionFailed.
S3Result<OpenedCopySource> openCopySource(S3Exchange& ex, bool refuseSelfCopy);

}  // namespace varnoke::s3
