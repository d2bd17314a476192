/*
 * Writes nlohmann::json values as compact JSON by walking them recursively in appendValue, so that
 * every key and string passes through appendJsonString. appendJsonString escapes ASCII specials
 * and the HTML-sensitive characters itself and hands each byte of 0x80 or above to
 * appendJsSafeNonAscii, which checks one UTF-8 sequence with utf8SequenceLength and then copies it
 * or writes an escape. Floating-point numbers go through appendNumber, and integers through
 * std::to_string.
 */
#include "core/json_text.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/hex.h"

namespace varnoke {
namespace {

// to_chars without a precision gives the shortest text that reads back as the same double, e.g.
// 0.1 becomes "0.1" and 1e21 becomes "1e+21".
void appendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  // Plain digits between 1e-6 and 1e21, exponent form outside, as JavaScript prints numbers.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [end, ec] = exponent ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                            : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) {
    out.append("null");
    return;
  }
  std::string_view text(buf, static_cast<size_t>(end - buf));
  if (exponent) {
    // "1e-07" -> "1e-7": no padding of a one-digit exponent.
    size_t e = text.find('e');
    // Only a two-digit exponent that starts with 0 is shortened: "1e-07" becomes "1e-7", while
    // "1e+21" and "1e-100" stay as they are.
    if (e != std::string_view::npos && e + 3 < text.size() && text[e + 2] == '0') {
      out.append(text.substr(0, e + 2));
      out.append(text.substr(e + 3));
      return;
    }
  }
  out.append(text);
}

void appendValue(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    // Discarded and binary values have no JSON form and are written as null.
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      out.append("null");
      return;
    case nlohmann::json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case nlohmann::json::value_t::number_integer:
      out.append(std::to_string(value.get<int64_t>()));
      return;
    case nlohmann::json::value_t::number_unsigned:
      out.append(std::to_string(value.get<uint64_t>()));
      return;
    case nlohmann::json::value_t::number_float:
      appendNumber(out, value.get<double>());
      return;
    case nlohmann::json::value_t::string:
      appendJsonString(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const nlohmann::json& item : value) {
        if (!first) out.push_back(',');
        first = false;
        appendValue(out, item);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // Members come out in the order the json object iterates them, each key escaped like any
      // other string.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        appendJsonString(out, it.key());
        out.push_back(':');
        appendValue(out, it.value());
      }
      out.push_back('}');
      return;
    }
  }
  // Reached only for a type value none of the cases above names.
  out.append("null");
}

}  // namespace

// Lead bytes 0xC0 and 0xC1 could only start an overlong two-byte form, and 0xF5 and up would lie
// beyond U+10FFFF, so they fall to the final return 0. For example, "\xE2\x82\xAC" returns 3,
// while "\xE2\x82" alone returns 0 because cont checks bounds before reading the missing third
// byte.
size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // After 0xE0 a second byte below 0xA0 would encode a code point under U+0800, which fits in
    // two bytes.
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

size_t appendJsSafeNonAscii(std::string& out, std::string_view text, size_t i) {
  const size_t n = utf8SequenceLength(text.substr(i));
  if (n == 0) {
    // Only the bad byte is consumed, so the next byte is examined afresh as a possible start.
    out.append("\\ufffd");
    return 1;
  }
  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; masking the last byte with 0xFE matches both.
  if (n == 3 && text[i] == '\xE2' && text[i + 1] == '\x80' &&
      (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
    out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
    return 3;
  }
  out.append(text.substr(i, n));
  return n;
}

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      i += appendJsSafeNonAscii(out, text, i);
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out.append("\\u00");
          appendHexByte(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string htmlSafeJson(const nlohmann::json& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

}  // namespace varnoke
