// Request ids: a random version-4 UUID for every routed S3 request, returned in the
// X-Amz-Request-Id and X-Amz-Id-2 headers and in error documents.
#pragma once

#include <string>

#include "core/error.h"

namespace varnoke::s3 {

// A new random UUID in its 36-character text form; fails when the random source fails.
Result<std::string> newRequestId();

}  // namespace varnoke::s3
