// Times in S3 documents: RFC 3339 in UTC ("Z"), with fractional seconds only when they are not
// zero.
#pragma once

#include <chrono>
#include <string>

namespace varnoke::s3 {

// E.g. "2024-03-05T07:08:09Z" or "2024-03-05T07:08:09.5Z" (trailing zeros of the fraction
// trimmed). With `roundToSecond` the time is first rounded to the nearest second, halves
// rounding up to the later second.
std::string formatRfc3339(std::chrono::system_clock::time_point time, bool roundToSecond);

}  // namespace varnoke::s3
