// Hexadecimal text of bytes, the one encoder behind every hex form the service writes: digests
// and keys (lower case), percent-escapes in URLs and headers (upper case, as AWS signs them),
// escapes in JSON and log lines, random names and ids.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnoke {

enum class HexCase { Lower, Upper };

// Appends the two hexadecimal digits of `byte`, high digit first.
void appendHexByte(std::string& out, unsigned char byte, HexCase letterCase = HexCase::Lower);

// Lowercase hexadecimal text of raw bytes.
std::string hexEncode(std::string_view bytes);
std::string hexEncode(const unsigned char* bytes, size_t size);

// The value (0..15) of a hexadecimal digit of either letter case; -1 for any other character.
int hexDigitValue(char c);

// Raw bytes of an even-length hexadecimal text (either letter case); nullopt on anything else.
std::optional<std::string> hexDecode(std::string_view hex);

}  // namespace varnoke
