// A user's storage root as an open directory, reached without following any symbolic link the
// user could have made. Roots usually lie inside the user's own home (/home/<user>/.varnoke/s3),
// so the user owns the last components of the path and everything below: a link planted there
// must never send the service's writes and removals, made as root, to another place. Every
// file operation under a root therefore works relative to the descriptor opened here, never
// through the path again.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/c_handles.h"
#include "core/error.h"

namespace varnoke {

// The most symbolic links one open follows, as the kernel's own limit.
inline constexpr int kMaxLinkFollows = 40;

// Opens the directory `path` after a lexical clean, one component at a time from "/" (from the
// working directory for a relative path), each with O_NOFOLLOW and O_DIRECTORY relative to the
// one before. A component that is a symbolic link is followed only when the link itself is
// owned by root, as an administrator's /home -> /data/home; its target is resolved the same
// way, a relative target from the link's directory. With `create`, missing directories are
// made with `mode` (before the umask); a link that points at nothing is not created through.
// Errors carry the errno: ELOOP when a link not owned by root stands on the way ("<path> is a
// symbolic link not owned by root") or more than kMaxLinkFollows links do, ENOTDIR when
// something else than a directory does, ENOENT when a component is missing and not created,
// otherwise as openat(2) and mkdirat(2) report.
Result<UniqueFd> openDirFollowingRootLinks(std::string_view path, bool create, mode_t mode);

// The same for the entry `name` of the open directory `dirFd`, whose path `dirPath` only
// names things in messages.
Result<UniqueFd> openSubdirFollowingRootLinks(int dirFd, std::string_view dirPath,
                                              std::string_view name, bool create, mode_t mode);

// True for the failure of an open that met a link it may not follow (see above).
inline bool isRefusedLink(const Error& e) { return e.sysErrno == ELOOP; }

// One storage root, open. Move-only; the descriptor is closed with the object.
class StorageRoot {
 public:
  // Opens `path` with openDirFollowingRootLinks; with `create`, missing directories (the root
  // and its parents) are made with mode 0700. Errors as there.
  static Result<StorageRoot> open(std::string_view path, bool create);

  int fd() const { return fd_.get(); }
  // The cleaned path, for messages and lock names; never opened again.
  const std::string& path() const { return path_; }

  // root/.tmp, the multipart staging area that also holds temporary files, opened by the same
  // rules; made with mode 0700 when missing and `create`. Errors as openDirFollowingRootLinks.
  Result<UniqueFd> openStaging(bool create) const;

 private:
  StorageRoot(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::string path_;
};

}  // namespace varnoke
