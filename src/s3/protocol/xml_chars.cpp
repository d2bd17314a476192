/*
 * Checks text against the XML 1.0 character set. decodeUtf8 reads one strict UTF-8 sequence,
 * isXmlChar tests the decoded code point, and isValidXmlText walks a whole string with both.
 */
#include "s3/protocol/xml_chars.h"

namespace varnoke::s3 {

Utf8Char decodeUtf8(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  auto cont = [&](size_t i, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    return i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  uint8_t b0 = byte(0);
  // Every byte below 0x80 decodes as itself, control bytes included; isXmlChar then decides
  // whether it may appear.
  if (b0 < 0x80) return {b0, 1, true};
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so two-byte sequences start
  // at 0xC2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {(uint32_t(b0 & 0x1F) << 6) | (byte(1) & 0x3F), 2, true};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (cont(1, lo, hi) && cont(2))
      return {(uint32_t(b0 & 0x0F) << 12) | (uint32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3,
              true};
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;  // no overlong forms
    uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (cont(1, lo, hi) && cont(2) && cont(3))
      return {(uint32_t(b0 & 0x07) << 18) | (uint32_t(byte(1) & 0x3F) << 12) |
                  (uint32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F),
              4, true};
  }
  // Reached for a lone continuation byte, a lead byte 0xF5 or above, or a sequence whose
  // continuation bytes are missing or out of range.
  return {0, 1, false};
}

bool isXmlChar(uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool isValidXmlText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII is skipped directly; control bytes still go through decodeUtf8 so that only
    // tab, line feed and carriage return pass.
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    Utf8Char d = decodeUtf8(text.substr(i));
    if (!d.valid || !isXmlChar(d.codePoint)) return false;
    i += d.width;
  }
  return true;
}

}  // namespace varnoke::s3
