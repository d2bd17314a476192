/*
 * Percent-decodes and encodes URL text: decoding checks each escape and fails on the first bad
 * one, the query parser splits on "&" and decodes both halves, uriEncode keeps only unreserved
 * bytes (and optionally "/"), and Location escaping leaves valid existing escapes intact.
 */
#include "http/url.h"

#include <utility>
#include <vector>

#include "core/hex.h"

namespace varnoke::http {
namespace {

bool startsValidEscape(std::string_view text, size_t i) {
  // True only if two characters follow `i`: for "%4" at the end, i + 2 equals the size and the
  // test fails without reading past the text.
  return i + 2 < text.size() && text[i] == '%' && hexDigitValue(text[i + 1]) >= 0 &&
         hexDigitValue(text[i + 2]) >= 0;
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  appendHexByte(out, c, HexCase::Upper);
}

bool mustEscapeInPath(unsigned char c) {
  if (c < 0x21 || c >= 0x7f) return true;  // controls, space, DEL, non-ASCII
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isUriUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (!startsValidEscape(text, i)) return std::nullopt;
      // High digit times 16 plus low: "%2F" gives 2*16+15 = 47, a "/"; the skip of two plus the
      // loop step moves past the escape.
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

QueryParams parseQuery(std::string_view rawQuery) {
  std::vector<QueryParams::Param> params;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view part = rawQuery.substr(0, amp);
    // With no "&" left the rest is emptied, so this part is the last; "a&&b" yields an empty
    // middle part that is skipped below.
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // A ";" used to separate parameters too; such parameters are ambiguous and dropped.
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    size_t eq = part.find('=');
    std::string_view rawName = part.substr(0, eq);
    std::string_view rawValue =
        eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    auto name = percentDecode(rawName, true);
    auto value = percentDecode(rawValue, true);
    // A bad escape drops only its own parameter, not the rest of the query.
    if (!name || !value) continue;
    params.emplace_back(std::move(*name), std::move(*value));
  }
  return QueryParams(std::move(params));
}

std::string uriEncode(std::string_view text, bool keepSlash) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isUriUnreserved(c) || (keepSlash && c == '/'))
      out += ch;
    else
      appendEscaped(out, c);
  }
  return out;
}

std::string escapePathForLocation(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    // A "%" that already starts a valid escape is copied as is, so "%2F" stays while "%zz" becomes
    // "%25zz".
    if (mustEscapeInPath(c) || (c == '%' && !startsValidEscape(path, i)))
      appendEscaped(out, c);
    else
      out += path[i];
  }
  return out;
}

}  // namespace varnoke::http
