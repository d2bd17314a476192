#include "core/storage/object_location.h"

#include "core/path.h"
#include "core/storage/storage_layout.h"

namespace varnoke {
namespace {

std::string_view lastSegment(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool isFolderKey(std::string_view key) { return !key.empty() && key.back() == '/'; }

std::optional<ObjectLocation> locateObject(std::string_view root, std::string_view bucket,
                                           std::string_view key) {
  const bool folder = isFolderKey(key);
  std::string_view body = folder ? key.substr(0, key.size() - 1) : key;
  if (body.empty()) return std::nullopt;
  for (size_t pos = 0; pos <= body.size();) {
    size_t end = body.find('/', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view segment = body.substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    pos = end + 1;
  }
  std::optional<std::string> path = objectPath(root, bucket, body);
  if (!path) return std::nullopt;
  std::string cleanRoot = joinPath({root});
  if (cleanRoot.empty()) return std::nullopt;

  ObjectLocation loc;
  loc.root = std::move(cleanRoot);
  loc.bucket = std::string(bucket);
  loc.key = std::string(key);
  loc.path = std::move(*path);
  loc.name = std::string(lastSegment(body));
  loc.parentRel = std::string(bucket);
  if (size_t slash = body.rfind('/'); slash != std::string_view::npos) {
    loc.parentRel += '/';
    loc.parentRel.append(body.substr(0, slash));
  }
  loc.folder = folder;
  return loc;
}

}  // namespace varnoke
