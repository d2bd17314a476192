// Integer query parameters of S3 requests (max-keys, max-uploads, partNumber, ...), read with
// a range and a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/request.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

// The value of the first parameter `name`: `fallback` when missing or empty; the number when
// it is a decimal integer (digits with an optional leading "+" or "-", no spaces, fitting in
// 64 bits) within [min, max]. Anything else fails with 400 InvalidArgument "Invalid Argument".
S3Result<int64_t> intParam(const http::QueryParams& query, std::string_view name, int64_t min,
                           int64_t max, int64_t fallback);

// A decimal integer as above (sign allowed, no spaces, 64 bits), or nullopt.
std::optional<int64_t> parseDecimalInt64(std::string_view text);

}  // namespace varnoke::s3
