#include "core/storage/storage_root.h"

#include <cerrno>
#include <deque>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/path.h"
#include "core/storage/open_beneath.h"
#include "core/storage/storage_layout.h"

namespace varnoke {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kRootDirMode = 0700;

// One component still to resolve; components of a link's target are never made.
struct Segment {
  std::string name;
  bool mayCreate;
};

// The directory reached so far: its descriptor (owned, or the caller's; -1 for "/" not yet
// opened) and its path.
struct Position {
  UniqueFd owned;
  int fd;
  std::string shown;
};

// What one step met: the directory, or the target of a root-owned link standing there.
struct LinkTarget {
  std::string target;
};
using Step = std::variant<UniqueFd, LinkTarget>;

std::string childPath(std::string_view dir, std::string_view name) {
  std::string out;
  if (dir != ".") {
    out.assign(dir);
    if (out.empty() || out.back() != '/') out.push_back('/');
  }
  out.append(name);
  return out;
}

// Appends the components of `path` to `out` (or puts them in front of it).
void splitInto(std::string_view path, bool mayCreate, std::deque<Segment>& out, bool front) {
  std::deque<Segment> parts;
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(pos, end - pos);
    pos = end + 1;
    // ".." is opened like any entry: the parent the kernel knows, never a link.
    if (!name.empty() && name != ".") parts.push_back({std::string(name), mayCreate});
  }
  if (front) {
    out.insert(out.begin(), parts.begin(), parts.end());
  } else {
    out.insert(out.end(), parts.begin(), parts.end());
  }
}

std::string joined(const std::deque<Segment>& segments) {
  std::string out;
  for (const Segment& s : segments) {
    if (!out.empty()) out.push_back('/');
    out.append(s.name);
  }
  return out;
}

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
    if (target.size() >= 65536) {
      return fail("read link " + shown + ": target too long", ENAMETOOLONG);
    }
    target.resize(target.size() * 2);
  }
}

// Opens the entry `name` of `dirFd` as a directory, making it with `mode` when missing and
// `create`; a symbolic link there gives its target when root owns it and is refused otherwise.
Result<Step> step(int dirFd, const std::string& shown, const std::string& name, bool create,
                  mode_t mode) {
  // A few rounds in case the entry is replaced between the calls below; each round ends in an
  // answer unless it saw the entry change.
  for (int round = 0; round < 8; ++round) {
    UniqueFd dir(::openat(dirFd, name.c_str(), kDirFlags));
    if (dir) return Step(std::move(dir));
    const int err = errno;
    if (err == ENOENT && create) {
      if (::mkdirat(dirFd, name.c_str(), mode) != 0 && errno != EEXIST) {
        return failErrno("mkdir " + shown);
      }
      continue;
    }
    // O_NOFOLLOW with O_DIRECTORY reports a link as "not a directory"; look at the entry.
    if (err != ENOTDIR && err != ELOOP) return failErrno("open " + shown, err);
    UniqueFd link(::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link) {
      if (errno == ENOENT) continue;
      return failErrno("open " + shown);
    }
    struct stat st {};
    if (::fstat(link.get(), &st) != 0) return failErrno("stat " + shown);
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISLNK(st.st_mode)) return fail(shown + " is not a directory", ENOTDIR);
    if (st.st_uid != 0) return fail(shown + " is a symbolic link not owned by root", ELOOP);
    auto target = readLinkTarget(link.get(), shown);
    if (!target) return std::unexpected(target.error());
    if (target->empty()) return fail(shown + " is an empty symbolic link", ENOENT);
    return Step(LinkTarget{std::move(*target)});
  }
  return fail("open " + shown + ": the entry keeps changing", EAGAIN);
}

// Resolves `pending` from `at` one component at a time, as the kernel does but refusing links
// not owned by root: a followed link's target takes its place in front of the components
// still pending. After each link the rest is first tried in one call without any link.
Result<UniqueFd> resolve(Position at, std::deque<Segment> pending, mode_t mode) {
  int follows = 0;
  bool tryRest = false;
  while (!pending.empty()) {
    if (tryRest) {
      tryRest = false;
      // After an absolute target "/" is opened only when the rest has a link of its own.
      const std::string rest = at.fd < 0 ? "/" + joined(pending) : joined(pending);
      UniqueFd whole(
          openat2NoSymlinks(at.fd < 0 ? AT_FDCWD : at.fd, rest.c_str(), O_RDONLY | O_DIRECTORY));
      if (whole) return whole;
      if (at.fd < 0) {
        at.owned = UniqueFd(::open("/", kDirFlags));
        if (!at.owned) return failErrno("open /");
        at.fd = at.owned.get();
      }
    }
    const Segment segment = std::move(pending.front());
    pending.pop_front();
    const std::string shown = childPath(at.shown, segment.name);
    auto next = step(at.fd, shown, segment.name, segment.mayCreate, mode);
    if (!next) return std::unexpected(next.error());
    if (auto* dir = std::get_if<UniqueFd>(&*next)) {
      at.owned = std::move(*dir);
      at.fd = at.owned.get();
      at.shown = shown;
      continue;
    }
    if (++follows > kMaxLinkFollows) {
      return fail(shown + ": too many levels of symbolic links", ELOOP);
    }
    // An administrator's link names a directory that exists; nothing is made through it.
    const std::string& target = std::get<LinkTarget>(*next).target;
    splitInto(target, false, pending, true);
    if (target.front() == '/') {
      at.owned.reset();
      at.fd = -1;
      at.shown = "/";
    }
    tryRest = true;
  }
  if (!at.owned) {
    at.owned = UniqueFd(::fcntl(at.fd, F_DUPFD_CLOEXEC, 0));
    if (!at.owned) return failErrno("open " + at.shown);
  }
  return std::move(at.owned);
}

}  // namespace

Result<UniqueFd> openDirFollowingRootLinks(std::string_view path, bool create, mode_t mode) {
  const std::string clean = cleanPath(path);
  // Where no link is on the way at all (the usual case) one call settles it.
  UniqueFd direct(openat2NoSymlinks(AT_FDCWD, clean.c_str(), O_RDONLY | O_DIRECTORY));
  if (direct) return direct;
  const bool rooted = clean.front() == '/';
  Position start{UniqueFd(::open(rooted ? "/" : ".", kDirFlags)), -1, rooted ? "/" : "."};
  if (!start.owned) return failErrno(rooted ? "open /" : "open .");
  start.fd = start.owned.get();
  std::deque<Segment> pending;
  splitInto(clean, create, pending, false);
  return resolve(std::move(start), std::move(pending), mode);
}

Result<UniqueFd> openSubdirFollowingRootLinks(int dirFd, std::string_view dirPath,
                                              std::string_view name, bool create, mode_t mode) {
  std::deque<Segment> pending;
  splitInto(name, create, pending, false);
  return resolve(Position{UniqueFd(), dirFd, std::string(dirPath)}, std::move(pending), mode);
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
