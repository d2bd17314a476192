// The characters an XML document may hold, and the UTF-8 decoding both the reply writer and
// the request readers use to check them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnoke::s3 {

struct Utf8Char {
  uint32_t codePoint;  // 0 when not valid
  size_t width;        // bytes taken; 1 for an invalid byte
  bool valid;
};

// Decodes the sequence at the start of `s` (not empty). Truncated sequences, stray continuation
// bytes, overlong forms, surrogates and values above U+10FFFF are invalid with width 1, so every
// bad byte counts on its own.
Utf8Char decodeUtf8(std::string_view s);

// XML 1.0 Char: tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF.
bool isXmlChar(uint32_t codePoint);

// True when `text` is valid UTF-8 made only of XML characters.
bool isValidXmlText(std::string_view text);

}  // namespace varnoke::s3
