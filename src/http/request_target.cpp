/*
 * Turns a raw request-target into a RequestTarget. Absolute form loses its scheme and authority,
 * and the path is percent-decoded.
 */
#include "http/request_target.h"

#include <utility>

#include "http/url.h"

namespace varnoke::http {

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  const bool absolute = target.starts_with("http://") || target.starts_with("https://");
  if (absolute) {
    size_t authority = target.find("//") + 2;
    size_t pathStart = target.find_first_of("/?", authority);
    target = pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
  } else if (target != "*" && !target.starts_with("/")) {
    return std::nullopt;
  }
  RequestTarget out;
  size_t q = target.find('?');
  out.rawPath = target.substr(0, q);
  out.rawQuery = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  // "http://host" and "http://host?q" name the root.
  if (absolute && out.rawPath.empty()) out.rawPath = "/";
  auto path = percentDecode(out.rawPath, false);
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  out.query = parseQuery(out.rawQuery);
  return out;
}

}  // namespace varnoke::http
