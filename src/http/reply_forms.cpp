/*
 * Builds three reply shapes on a ResponseWriter: a JSON envelope assembled as text around data
 * JSON that is already rendered, a plain-text error, and a redirect whose Location is resolved and
 * header-escaped. All three end in writeBody, which sets Content-Length from the body before
 * writing the head. Any other headers must therefore be set before it runs.
 */
#include "http/reply_forms.h"

#include <nlohmann/json.hpp>

#include "core/hex.h"
#include "core/json_text.h"
#include "core/path.h"
#include "http/html_escape.h"
#include "http/status_reason.h"

namespace varnoke::http {
namespace {

// Whether the target names another site ("scheme:..." or "//host...") or cannot be read as a
// URL at all; such targets go out unchanged apart from the header-safe escaping.
bool leaveUncleaned(std::string_view target) {
  if (target.starts_with("//")) return true;
  size_t colon = target.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    // A scheme is recognised by its shape: a letter, then letters, digits, "+", "-" or "." up to
    // the colon. So "mailto:x" is left alone, while "/a:b" is not a scheme.
    bool scheme = (target[0] >= 'a' && target[0] <= 'z') || (target[0] >= 'A' && target[0] <= 'Z');
    for (size_t i = 1; scheme && i < colon; ++i) {
      char c = target[i];
      scheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    }
    if (scheme) return true;
  }
  for (size_t i = 0; i < target.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(target[i]);
    // Control bytes, or a "%" not followed by two hex digits (as in "50%"), also keep the target
    // as given.
    if (c < 0x20 || c == 0x7f) return true;
    if (c == '%' && (i + 2 >= target.size() || hexDigitValue(target[i + 1]) < 0 ||
                     hexDigitValue(target[i + 2]) < 0)) {
      return true;
    }
  }
  return false;
}

std::string escapeForHeader(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // "%" itself is kept, so escapes already in the target pass through; a byte such as 0xC3
    // becomes "%C3".
    if (c >= 0x80 || c < 0x20 || c == 0x7f) {
      out.push_back('%');
      appendHexByte(out, c, HexCase::Upper);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

void writeBody(ResponseWriter& w, int status, std::string_view body) {
  w.headers().set("Content-Length", std::to_string(body.size()));
  w.writeHead(status);
  if (!body.empty()) w.write(body);
}

}  // namespace

void sendJSON(ResponseWriter& w, std::string_view status, std::string_view message,
              const nlohmann::json& data) {
  sendJSONText(w, status, message, htmlSafeJson(data));
}

void sendJSONText(ResponseWriter& w, std::string_view status, std::string_view message,
                  std::string_view dataJson) {
  std::string body;
  // The 48 spare bytes cover the fixed keys and punctuation (35 bytes with the quotes) plus a
  // short status such as "success".
  body.reserve(dataJson.size() + message.size() + 48);
  body.append("{\"data\":");
  body.append(dataJson);
  body.append(",\"message\":");
  appendJsonString(body, message);
  body.append(",\"status\":");
  appendJsonString(body, status);
  body.append("}\n");
  w.headers().set("Content-Type", "application/json");
  writeBody(w, 200, body);
}

void sendTextError(ResponseWriter& w, int status, std::string_view message) {
  w.headers().remove("Content-Length");
  w.headers().set("Content-Type", "text/plain; charset=utf-8");
  w.headers().set("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body.push_back('\n');
  writeBody(w, status, body);
}

std::string redirectLocation(std::string_view requestPath, std::string_view target) {
  if (leaveUncleaned(target)) return escapeForHeader(target);
  std::string url;
  if (target.empty() || target.front() != '/') {
    // Relative to the directory of the request path.
    std::string_view base = requestPath.empty() ? std::string_view("/") : requestPath;
    // Example: path "/a/b" with target "c?x=1" gives "/a/c?x=1". The query is split off before
    // cleaning, so its text is never rewritten.
    url.assign(base.substr(0, base.rfind('/') + 1));
  }
  url.append(target);
  std::string query;
  if (size_t q = url.find('?'); q != std::string::npos) {
    query = url.substr(q);
    url.resize(q);
  }
  bool trailingSlash = !url.empty() && url.back() == '/';
  url = cleanPath(url);
  // Puts back a trailing "/" that cleaning may remove, so a target such as "../" still names a
  // directory.
  if (trailingSlash && url.back() != '/') url.push_back('/');
  url.append(query);
  return escapeForHeader(url);
}

void sendRedirect(const Request& req, ResponseWriter& w, std::string_view target, int status) {
  std::string location = redirectLocation(req.path, target);
  // Checked before Location is set, so only a Content-Type the handler set earlier suppresses the
  // HTML body.
  bool hadContentType = w.headers().has("Content-Type");
  w.headers().set("Location", location);
  bool getOrHead = req.method == "GET" || req.method == "HEAD";
  if (!hadContentType && getOrHead) w.headers().set("Content-Type", "text/html; charset=utf-8");
  std::string body;
  // HEAD gets the Content-Type but an empty body, so its Content-Length is 0.
  if (!hadContentType && req.method == "GET") {
    body =
        "<a href=\"" + escapeHtml(location) + "\">" + std::string(reasonPhrase(status)) + "</a>.\n";
  }
  writeBody(w, status, body);
}

}  // namespace varnoke::http
