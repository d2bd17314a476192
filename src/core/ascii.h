// ASCII character classes and letter case as protocols and text formats define them (header
// names, media types, schemes, file extensions, markup): only the bytes named count, every
// other byte (all of UTF-8's) is none of them and keeps its case; no locale.
#pragma once

#include <string>
#include <string_view>

namespace varnoke {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isAsciiHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// White space as HTML and the line-based configuration files know it: space, tab, line feed,
// carriage return and form feed (no vertical tab).
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// `c` with A-Z mapped to a-z.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `text` with A-Z mapped to a-z.
std::string toLower(std::string_view text);

}  // namespace varnoke
