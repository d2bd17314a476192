#include "core/decimal_text.h"

#include <charconv>

namespace varnoke {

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

}  // namespace varnoke
