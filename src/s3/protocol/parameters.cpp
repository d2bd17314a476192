/*
 * Reads one integer query parameter against an inclusive range, with a fallback when it is absent
 * or empty.
 */
#include "s3/protocol/parameters.h"

namespace varnoke::s3 {

S3Result<int64_t> intParam(const http::QueryParams& query, std::string_view name, int64_t min,
                           int64_t max, int64_t fallback) {
  const std::string* raw = query.find(name);
  if (raw == nullptr || raw->empty()) return fallback;
  std::optional<int64_t> value = parseDecimalInt64(*raw);
  // Both bounds are inclusive: with min 0 and max 5000, "5000" passes and "5001" fails.
  if (!value || *value < min || *value > max) return s3Fail(S3Code::InvalidArgument);
  return *value;
}

}  // namespace varnoke::s3
