/*
 * Cleans paths lexically by pushing the segments between slashes onto a stack, and joins pieces by
 * handing the joined text to that cleaner. makeDirs works on the path text as given. It recurses
 * to the outermost missing parent and creates directories from there inward, accepting an entry
 * that another creator made in the meantime as long as it is a directory.
 */
#include "core/path.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

namespace varnoke {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> segments;
  size_t dotdots = 0;  // leading ".." segments of a relative path that cannot be resolved
  size_t pos = 0;
  // The <= bound lets a path ending in '/' produce one last empty segment, which is skipped. At
  // pos == size, find returns npos and end becomes size.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." pops only a real segment above the kept leading ".."s. For example, "../a/../.."
      // keeps "..", pushes a, pops a, then keeps a second "..", which gives "../..".
      if (segments.size() > dotdots) {
        segments.pop_back();
      } else if (!rooted) {
        segments.push_back(segment);
        ++dotdots;
      }
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(segments[i]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(piece);
  }
  if (joined.empty()) return joined;
  return cleanPath(joined);
}

Status makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return fail("mkdir: empty path", ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failErrno("mkdir " + path, ENOTDIR);
  }
  // Parents first (like `mkdir -p`, only the missing ones are touched), then this one. A
  // concurrent creator of the same directory is not an error.
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  size_t slash = path.rfind('/', end);
  if (slash != std::string::npos) {
    // Repeated and trailing slashes are trimmed on both sides of the last separator, so "a/b//"
    // has end at b, slash at 1 and parentEnd at 0, and the parent asked for is "a".
    size_t parentEnd = path.find_last_not_of('/', slash);
    if (parentEnd != std::string::npos) {
      if (Status parent = makeDirs(path.substr(0, parentEnd + 1), mode); !parent) return parent;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (err != EEXIST) return failErrno("mkdir " + path, err);
    // EEXIST alone is not accepted: the entry now at the path must be a directory.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return failErrno("mkdir " + path, ENOTDIR);
    }
  }
  return {};
}

}  // namespace varnoke
