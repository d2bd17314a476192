/*
 * Reads view and download targets without side effects. viewNameOf cuts the last path piece. The
 * two content-type functions fall back from a reported type to the key's extension.
 * thumbnailWidthFor requires an image type before it parses the width.
 */
#include "proxy/view_target.h"

#include <algorithm>

#include "http/mime_types.h"
#include "proxy/thumbnail/thumbnail.h"

namespace varnoke::proxy {

std::optional<std::string_view> viewNameOf(std::string_view path) {
  if (std::count(path.begin(), path.end(), '/') < 2) return std::nullopt;
  // The count check guarantees that rfind finds a "/", so adding 1 never wraps from npos. For
  // example, "/b/acme.jpg" gives "acme".
  std::string_view last = path.substr(path.rfind('/') + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? last : last.substr(0, dot);
}

std::string localContentType(std::string_view key) {
  std::string type = http::mimeTypeFor(key);
  return type.empty() ? std::string("application/octet-stream") : type;
}

std::string remoteContentType(std::string_view reported, std::string_view key,
                              std::string_view path) {
  // S3 services label objects stored without a type with one of the generic types, which
  // say nothing about the content; the key's extension says more.
  if (!reported.empty() && reported != "binary/octet-stream" &&
      reported != "application/octet-stream") {
    return std::string(reported);
  }
  std::string type = http::mimeTypeFor(key);
  if (!type.empty()) return type;
  if (path.find("/img/") != std::string_view::npos) return "image/jpeg";
  if (path.find("/doc/") != std::string_view::npos) return "application/pdf";
  return {};
}

std::optional<int> thumbnailWidthFor(std::string_view contentType, std::string_view w) {
  // starts_with is case-sensitive, so "Image/png" gets no thumbnail.
  if (w.empty() || !contentType.starts_with("image/")) return std::nullopt;
  return parseThumbnailWidth(w);
}

}  // namespace varnoke::proxy
