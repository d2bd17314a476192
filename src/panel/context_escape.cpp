#include "panel/context_escape.h"

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/hex.h"
#include "core/json_text.h"
#include "http/url.h"

namespace varnoke::panel {
namespace {

void appendPercent(std::string& out, unsigned char c) {
  out += '%';
  appendHexByte(out, c, HexCase::Upper);
}

// Whether `url` names a scheme that can run code or leave the web (anything but http,
// https and mailto). A colon after the first "/", "?" or "#" belongs to a relative URL.
bool hasForbiddenScheme(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const size_t delimiter = url.find_first_of("/?#");
  if (delimiter != std::string_view::npos && delimiter < colon) return false;
  const std::string scheme = toLower(url.substr(0, colon));
  return scheme != "http" && scheme != "https" && scheme != "mailto";
}

}  // namespace

std::string escapeUrlStart(std::string_view text) {
  if (hasForbiddenScheme(text)) return "#blocked";
  // The characters a URL may hold as they are: unreserved and reserved ones. Quotes,
  // blanks, angle brackets and the like are encoded.
  static constexpr std::string_view kReserved = "!#$&*+,/:;=?@[]";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (http::isUriUnreserved(c) ||
        kReserved.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
               hexDigitValue(text[i + 2]) >= 0) {
      out += '%';
    } else {
      appendPercent(out, c);
    }
  }
  return escapeHtml(out);
}

std::string escapeUrlPart(std::string_view text) { return http::uriEncode(text, false); }

std::string escapeJsString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      i += appendJsSafeNonAscii(out, text, i);
      continue;
    }
    ++i;
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\u0027";
        break;
      case '"':
        out += "\\u0022";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '/':
        out += "\\/";
        break;
      case '`':
        out += "\\u0060";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{:04X}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace varnoke::panel
