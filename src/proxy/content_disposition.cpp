/*
 * Builds an attachment Content-Disposition value from a name: a quoted ASCII filename and, when
 * the name has non-ASCII bytes, an added percent-encoded UTF-8 filename*.
 */
#include "proxy/content_disposition.h"

#include <cstdint>

namespace varnoke::proxy {
namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Characters that may stand unencoded in an extended parameter value (attr-char).
bool isAttrChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '&': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view keyFileName(std::string_view key) {
  // A trailing slash is dropped first, so the key "a/b/" yields "b".
  if (key.ends_with('/')) key.remove_suffix(1);
  size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::string attachmentDisposition(std::string_view fileName) {
  std::string plain;
  std::string extended;
  bool nonAscii = false;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < fileName.size(); ++i) {
    const auto c = static_cast<unsigned char>(fileName[i]);
    // Control bytes are dropped from both forms.
    if (isControl(c)) continue;
    if (c >= 0x80) {
      nonAscii = true;
      // One stand-in per character: a UTF-8 continuation byte adds none.
      if ((c & 0xc0) != 0x80) plain.push_back('_');
    } else {
      // Quote and backslash are escaped so the plain name cannot end the quoted string.
      if (c == '"' || c == '\\') plain.push_back('\\');
      plain.push_back(static_cast<char>(c));
    }
    if (isAttrChar(c)) {
      extended.push_back(static_cast<char>(c));
    } else {
      // Every byte that is not an attr-char, each non-ASCII byte included, becomes %XX; a space
      // becomes "%20".
      extended.push_back('%');
      extended.push_back(kHex[c >> 4]);
      extended.push_back(kHex[c & 0x0f]);
    }
  }
  std::string value = "attachment; filename=\"" + plain + "\"";
  // filename* is added only when a byte at or above 0x80 was seen.
  if (nonAscii) value += "; filename*=UTF-8''" + extended;
  return value;
}

}  // namespace varnoke::proxy
