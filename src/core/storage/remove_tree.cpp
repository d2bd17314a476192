#include "core/storage/remove_tree.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/c_handles.h"

namespace varnoke {
namespace {

// Deeper trees than any object key can make (keys are at most 1024 bytes) are not walked:
// each level holds a descriptor.
constexpr int kMaxDepth = 1024;

void keepFirst(Status& result, Status next) {
  if (result && !next) result = std::move(next);
}

Status removeEntry(int dirFd, const std::string& name, int depth);

Status removeContents(int dirFd, int depth) {
  if (depth > kMaxDepth) return fail("remove: directory tree too deep", ELOOP);
  // The names are read first and removed afterwards: a directory read while it changes may
  // skip entries.
  std::vector<std::string> names;
  {
    int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return failErrno("remove: dup");
    std::unique_ptr<DIR, CFree<&::closedir>> dir(::fdopendir(copy));
    if (!dir) {
      Status err = failErrno("remove: read directory");
      ::close(copy);
      return err;
    }
    ::rewinddir(dir.get());
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return failErrno("remove: read directory");
  }
  Status result;
  for (const std::string& name : names) keepFirst(result, removeEntry(dirFd, name, depth));
  return result;
}

Status removeEntry(int dirFd, const std::string& name, int depth) {
  // Most entries are files: one call.
  if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return failErrno("remove " + name);
  UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) {
    if (errno == ENOENT) return {};
    // Replaced by something that is no directory meanwhile: remove that entry.
    if ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(dirFd, name.c_str(), 0) == 0) return {};
    return failErrno("remove " + name);
  }
  Status result = removeContents(sub.get(), depth + 1);
  if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    keepFirst(result, failErrno("remove " + name));
  }
  return result;
}

}  // namespace

Status removeTreeAt(int dirFd, std::string_view name) {
  return removeEntry(dirFd, std::string(name), 0);
}

Status removeTreeContents(int dirFd) { return removeContents(dirFd, 0); }

}  // namespace varnoke
