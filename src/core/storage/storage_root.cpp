#include "core/storage/storage_root.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/open_beneath.h"
#include "core/storage_layout.h"

namespace varnoke {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kRootDirMode = 0700;

// The state of one open: how missing directories are made, and how many links were followed
// so far (over every nested target).
struct Walk {
  mode_t mode;
  int follows = 0;
};

std::string childPath(std::string_view dir, std::string_view name) {
  std::string out;
  if (dir != ".") {
    out.assign(dir);
    if (out.empty() || out.back() != '/') out.push_back('/');
  }
  out.append(name);
  return out;
}

Result<UniqueFd> walkComponents(UniqueFd dir, std::string shown, std::string_view rel, Walk& walk,
                                bool create);

Result<std::string> readLinkTarget(int linkFd, const std::string& shown) {
  std::string target(256, '\0');
  for (;;) {
    // An O_PATH descriptor of the link with an empty path reads that very link, so the owner
    // checked and the target read belong to one inode even while the name is being replaced.
    ssize_t n = ::readlinkat(linkFd, "", target.data(), target.size());
    if (n < 0) return failErrno("read link " + shown);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    if (target.size() >= 65536)
      return fail("read link " + shown + ": target too long", ENAMETOOLONG);
    target.resize(target.size() * 2);
  }
}

// Opens the entry `name` of `dirFd` as a directory by the rules of openDirFollowingRootLinks.
// `shown` is its path and `dirShown` its directory's, for messages and relative targets.
Result<UniqueFd> openComponent(int dirFd, const std::string& dirShown, std::string_view name,
                               Walk& walk, bool create) {
  const std::string shown = childPath(dirShown, name);
  const std::string entry(name);
  // A few rounds in case the entry is replaced between the calls below; each round ends in an
  // answer unless it saw the entry change.
  for (int round = 0; round < 8; ++round) {
    UniqueFd dir(::openat(dirFd, entry.c_str(), kDirFlags));
    if (dir) return dir;
    const int err = errno;
    if (err == ENOENT && create) {
      if (::mkdirat(dirFd, entry.c_str(), walk.mode) != 0 && errno != EEXIST) {
        return failErrno("mkdir " + shown);
      }
      continue;
    }
    // O_NOFOLLOW with O_DIRECTORY reports a link as "not a directory"; look at the entry.
    if (err != ENOTDIR && err != ELOOP) return failErrno("open " + shown, err);
    UniqueFd link(::openat(dirFd, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link) {
      if (errno == ENOENT) continue;
      return failErrno("open " + shown);
    }
    struct stat st {};
    if (::fstat(link.get(), &st) != 0) return failErrno("stat " + shown);
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISLNK(st.st_mode)) return fail(shown + " is not a directory", ENOTDIR);
    if (st.st_uid != 0) return fail(shown + " is a symbolic link not owned by root", ELOOP);
    if (++walk.follows > kMaxLinkFollows) {
      return fail(shown + ": too many levels of symbolic links", ELOOP);
    }
    auto target = readLinkTarget(link.get(), shown);
    if (!target) return std::unexpected(target.error());
    if (target->empty()) return fail(shown + " is an empty symbolic link", ENOENT);
    const bool absolute = target->front() == '/';
    UniqueFd start(absolute ? ::open("/", kDirFlags) : ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!start) return failErrno("open " + shown);
    // An administrator's link names a directory that exists; nothing is made through it.
    return walkComponents(std::move(start), absolute ? "/" : dirShown, *target, walk, false);
  }
  return fail("open " + shown + ": the entry keeps changing", EAGAIN);
}

Result<UniqueFd> walkComponents(UniqueFd dir, std::string shown, std::string_view rel, Walk& walk,
                                bool create) {
  for (size_t pos = 0; pos <= rel.size();) {
    size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view segment = rel.substr(pos, end - pos);
    pos = end + 1;
    // ".." is opened like any entry: the parent the kernel knows, never a link.
    if (segment.empty() || segment == ".") continue;
    auto next = openComponent(dir.get(), shown, segment, walk, create);
    if (!next) return std::unexpected(next.error());
    dir = std::move(*next);
    shown = childPath(shown, segment);
  }
  return dir;
}

}  // namespace

Result<UniqueFd> openDirFollowingRootLinks(std::string_view path, bool create, mode_t mode) {
  const std::string clean = cleanPath(path);
  // Where no link is on the way at all (the usual case) one call settles it.
  UniqueFd direct(openat2NoSymlinks(AT_FDCWD, clean.c_str(), O_RDONLY | O_DIRECTORY));
  if (direct) return direct;
  const bool rooted = clean.front() == '/';
  UniqueFd start(::open(rooted ? "/" : ".", kDirFlags));
  if (!start) return failErrno(rooted ? "open /" : "open .");
  Walk walk{mode};
  return walkComponents(std::move(start), rooted ? "/" : ".", clean, walk, create);
}

Result<UniqueFd> openSubdirFollowingRootLinks(int dirFd, std::string_view dirPath,
                                              std::string_view name, bool create, mode_t mode) {
  Walk walk{mode};
  return openComponent(dirFd, std::string(dirPath), name, walk, create);
}

Result<StorageRoot> StorageRoot::open(std::string_view path, bool create) {
  auto fd = openDirFollowingRootLinks(path, create, kRootDirMode);
  if (!fd) return std::unexpected(fd.error());
  return StorageRoot(std::move(*fd), cleanPath(path));
}

Result<UniqueFd> StorageRoot::openStaging(bool create) const {
  return openSubdirFollowingRootLinks(fd_.get(), path_, kStagingDirName, create, kRootDirMode);
}

}  // namespace varnoke
