/*
 * Parses a MIME header value, such as a Content-Type or Content-Disposition value, into a
 * lower-cased value and a list of parameters, rejecting the whole text on any syntax error. A
 * first pass reads "; name=value" pairs whose values are tokens or quoted strings. A second pass
 * folds each single-star extended parameter into its plain name by decoding its
 * charset'language'percent text. It drops continuations and extended values that cannot be
 * decoded.
 */
#include "http/mime_header.h"

#include "core/ascii.h"
#include "http/url.h"

namespace varnoke::http {
namespace {

bool isSeparator(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\':
    case '"': case '/': case '[': case ']': case '?': case '=':
      return true;
    default:
      return false;
  }
}

bool isTokenChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // Visible ASCII other than separators; spaces, controls and bytes above 0x7e end a token.
  return u > 0x20 && u < 0x7f && !isSeparator(c);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void skipBlanks(std::string_view& s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
}

std::string_view takeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A quoted string at the front of `s` (which starts with the quote), unquoted.
std::optional<std::string> takeQuoted(std::string_view& s) {
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    // A backslash escapes only a separator, so "a\"b" gives a"b, while "a\b" keeps its backslash.
    if (c == '\\' && i + 1 < s.size() && isSeparator(s[i + 1])) ++i;
    out.push_back(s[i]);
  }
  // Reaching the end without a closing quote rejects the value.
  return std::nullopt;
}

// charset'language'percent-encoded, for the charsets whose bytes we can keep as they are.
std::optional<std::string> decodeExtendedValue(std::string_view v) {
  const size_t first = v.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = v.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // The language between the two quotes is ignored; only the charset is checked.
  const std::string charset = toLower(v.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return percentDecode(v.substr(second + 1), false);
}

}  // namespace

// Names are stored lower-cased, so callers must ask with lower-case names.
const std::string* MimeHeader::param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (n == name) return &v;
  return nullptr;
}

std::optional<MimeHeader> parseMimeHeader(std::string_view text) {
  MimeHeader out;
  std::string_view s = text;
  skipBlanks(s);
  // The value is a token, or a type/subtype pair of tokens.
  std::string_view mainValue = takeToken(s);
  if (mainValue.empty()) return std::nullopt;
  out.value.assign(mainValue);
  if (!s.empty() && s.front() == '/') {
    s.remove_prefix(1);
    std::string_view sub = takeToken(s);
    if (sub.empty()) return std::nullopt;
    out.value += '/';
    out.value.append(sub);
  }
  // Lower-cased after joining, so "Text/HTML" becomes "text/html".
  out.value = toLower(out.value);

  for (;;) {
    skipBlanks(s);
    if (s.empty()) break;
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
    skipBlanks(s);
    if (s.empty()) break;  // a trailing ";" is harmless
    std::string name = toLower(takeToken(s));
    if (name.empty()) return std::nullopt;
    skipBlanks(s);
    if (s.empty() || s.front() != '=') return std::nullopt;
    s.remove_prefix(1);
    skipBlanks(s);
    std::string paramValue;
    if (!s.empty() && s.front() == '"') {
      auto quoted = takeQuoted(s);
      if (!quoted) return std::nullopt;
      paramValue = std::move(*quoted);
    } else {
      std::string_view token = takeToken(s);
      if (token.empty()) return std::nullopt;
      paramValue.assign(token);
    }
    // A repeated name, compared after lower-casing, rejects the header; "title" and "title*"
    // differ, so both pass.
    if (out.param(name)) return std::nullopt;
    out.params.emplace_back(std::move(name), std::move(paramValue));
  }

  // name*=... stands for name, at the place of whichever came first; undecodable extended
  // values and continuations are left out.
  auto plainOf = [](const std::string& name) -> std::optional<std::string> {
    if (!name.ends_with('*')) return std::nullopt;
    std::string plain = name.substr(0, name.size() - 1);
    // A name like "title*0*" leaves a star in the plain name and yields nothing.
    if (plain.empty() || plain.find('*') != std::string::npos) return std::nullopt;
    return plain;
  };
  std::vector<std::pair<std::string, std::string>> decoded;
  for (const auto& [name, value] : out.params) {
    auto plain = plainOf(name);
    if (!plain) continue;
    if (auto v = decodeExtendedValue(value)) decoded.emplace_back(std::move(*plain), std::move(*v));
  }
  auto decodedValue = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, v] : decoded)
      if (n == name) return &v;
    return nullptr;
  };
  std::vector<std::pair<std::string, std::string>> params;
  for (auto& [name, value] : out.params) {
    std::string plain = plainOf(name).value_or(name);
    // Continuations such as "title*0" keep their star here and are dropped.
    if (plain.find('*') != std::string::npos) continue;
    bool placed = false;
    for (const auto& [n, v] : params) placed = placed || n == plain;
    if (placed) continue;
    // Example: filename="a.txt"; filename*=utf-8''b.txt gives one filename, b.txt, in the first
    // place.
    if (const std::string* ext = decodedValue(plain)) {
      params.emplace_back(plain, *ext);
    } else if (plain == name) {
      params.emplace_back(std::move(name), std::move(value));
    }
  }
  out.params = std::move(params);
  return out;
}

}  // namespace varnoke::http
