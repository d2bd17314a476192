#include "s3/protocol/parameters.h"

#include <charconv>

namespace varnoke::s3 {

std::optional<int64_t> parseDecimalInt64(std::string_view text) {
  // from_chars takes a "-" but no "+"; clients may send either sign.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

S3Result<int64_t> intParam(const http::QueryParams& query, std::string_view name, int64_t min,
                           int64_t max, int64_t fallback) {
  const std::string* raw = query.find(name);
  if (raw == nullptr || raw->empty()) return fallback;
  std::optional<int64_t> value = parseDecimalInt64(*raw);
  if (!value || *value < min || *value > max) return s3Fail(S3Code::InvalidArgument);
  return *value;
}

}  // namespace varnoke::s3
