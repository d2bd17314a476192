/*
 * Builds upload keys from the path field. uploadFolderOf strips the slashes at both ends, so
 * "//a/b/" gives "a/b". uploadKey joins that folder with the file name, through joinPath for local
 * buckets and with a plain "/" for remote ones.
 */
#include "proxy/upload_key.h"

#include "core/path.h"

namespace varnoke::proxy {

std::string_view uploadFolderOf(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string uploadKey(std::string_view path, std::string_view fileName, bool local) {
  std::string_view folder = uploadFolderOf(path);
  if (folder.empty()) return std::string(fileName);
  if (local) return joinPath({folder, fileName});
  std::string key(folder);
  key += '/';
  key.append(fileName);
  return key;
}

}  // namespace varnoke::proxy
