// Request ids: a random version-4 UUID for every routed S3 request, returned in the
// X-Amz-Request-Id and X-Amz-Id-2 headers and in error documents.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "http/headers.h"

namespace varnoke::s3 {

// A new random UUID in its 36-character text form; fails when the random source fails.
Result<std::string> newRequestId();

// Sets X-Amz-Request-Id and X-Amz-Id-2 to the request id, as every S3 reply carries them.
void setRequestIdHeaders(http::Headers& headers, std::string_view requestId);

}  // namespace varnoke::s3
