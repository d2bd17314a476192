// HTML-safe JSON text: compact JSON in which "<", ">" and "&" are written as \u003c, \u003e
// and \u0026, U+2028 and U+2029 as \u2028 and \u2029, and every byte that is not part of
// valid UTF-8 as \ufffd, so the text can sit inside an HTML page or script unharmed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace varnoke {

// The HTML-safe JSON text of `value`: compact, object members in key order (the order
// nlohmann::json keeps them in), integers as written, other numbers in their shortest form
// (NaN and infinities as null).
std::string htmlSafeJson(const nlohmann::json& value);

// Appends `text` as one HTML-safe JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view text);

// Length of the valid UTF-8 sequence that starts `text`, or 0 when its first byte does not
// start one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t utf8SequenceLength(std::string_view text);

// Appends the character that starts at text[i] (a byte of 0x80 or above) as a JavaScript or
// JSON string may hold it: a valid sequence as it is, but U+2028 and U+2029 (they end a line
// in JavaScript) as \u2028 and \u2029, and a byte that starts no valid sequence as \ufffd.
// Returns the number of bytes taken from `text`.
size_t appendJsSafeNonAscii(std::string& out, std::string_view text, size_t i);

}  // namespace varnoke
