/*
 * Copies text byte by byte, replacing the five characters with markup meaning by references and
 * NUL by the three UTF-8 bytes of U+FFFD.
 */
#include "http/html_escape.h"

namespace varnoke::http {

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Bytes of multi-byte UTF-8 sequences pass through untouched.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";  // what a browser shows for it anyway
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace varnoke::http
