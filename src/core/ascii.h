// Letter case of ASCII text as protocols define it (header names, media types, schemes, file
// extensions): only A-Z and a-z change, every other byte stays; no locale.
#pragma once

#include <string>
#include <string_view>

namespace varnoke {

// `c` with A-Z mapped to a-z.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `text` with A-Z mapped to a-z.
std::string toLower(std::string_view text);

}  // namespace varnoke
