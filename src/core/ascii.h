// Letter case of ASCII text as protocols define it (header names, media types, schemes, file
// extensions): only A-Z and a-z change, every other byte stays; no locale. Beside it, the
// character classes that parsers of such text ask about, also without a locale.
#pragma once

#include <string>
#include <string_view>

namespace varnoke {

// `c` with A-Z mapped to a-z.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `text` with A-Z mapped to a-z.
std::string toLower(std::string_view text);

// A-Z or a-z.
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// 0-9.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Space, tab, line feed, carriage return or form feed: the white space of HTML and of the
// page templates.
constexpr bool isAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace varnoke
