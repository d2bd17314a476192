/*
 * Converts between bytes and hexadecimal text. appendHexByte writes each byte as two digits from
 * one of two digit tables, hexEncode applies it byte by byte in lower case, and hexDecode reads
 * digit pairs through hexDigitValue, stopping on an odd length or any non-digit.
 */
#include "core/hex.h"

namespace varnoke {
namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

}  // namespace

void appendHexByte(std::string& out, unsigned char byte, HexCase letterCase) {
  const char* digits = letterCase == HexCase::Upper ? kUpperDigits : kLowerDigits;
  // High nibble first: 0x3A gives '3' then 'a', or 'A' in upper case.
  out += digits[byte >> 4];
  out += digits[byte & 0xf];
}

std::string hexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) appendHexByte(out, static_cast<unsigned char>(c));
  return out;
}

std::string hexEncode(const unsigned char* bytes, size_t size) {
  return hexEncode(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  // An odd length cannot pair up, so "abc" fails before any digit is read.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigitValue(hex[i]);
    int lo = hexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace varnoke
