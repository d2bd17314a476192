// Decimal integers in outside text (query parameters, header values, records the service
// wrote itself), read strictly: no spaces, no other bases, nothing after the digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnoke {

// The value of decimal digits with an optional leading "+" or "-" that fit in 64 bits;
// nullopt for anything else (empty text, spaces, a second sign, overflow).
std::optional<int64_t> parseDecimalInt64(std::string_view text);

}  // namespace varnoke
