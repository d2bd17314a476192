// Integer query parameters of S3 requests (max-keys, max-uploads, partNumber, ...), read with
// a range and a default.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/decimal_text.h"
#include "http/request.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

// The value of the first parameter `name`: `fallback` when missing or empty; the number when
// it is a decimal integer (digits with an optional leading "+" or "-", no spaces, fitting in
// 64 bits) within [min, max]. Anything else fails with 400 InvalidArgument "Invalid Argument".
S3Result<int64_t> intParam(const http::QueryParams& query, std::string_view name, int64_t min,
                           int64_t max, int64_t fallback);

}  // namespace varnoke::s3
