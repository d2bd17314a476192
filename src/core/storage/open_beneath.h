// Confined opens: a relative path below a directory, without following any symbolic link on
// the way (the last segment included) and without leaving that directory. Request paths reach
// files only through such opens, so a link planted below a storage root never leads a request
// elsewhere. openDirBeneath and openFileBeneath are what callers use; the openat2 calls below
// them, and the segment-by-segment walk that stands in where the kernel lacks openat2, are
// the details.
#pragma once

#include <string_view>

#include <sys/types.h>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/storage_root.h"

namespace varnoke {

// Mode of the directories an object write makes below a storage root.
inline constexpr mode_t kPrivateDirMode = 0700;

// Opens the directory `rel` ("a/b", "" for the root itself) below the open storage root
// without following a symbolic link. With `create`, every missing directory is made with
// `mode` (before the umask). Errors carry the errno: ENOTDIR when a non-directory stands in the
// way, ELOOP for a symbolic link, ENOENT when missing and not creating.
Result<UniqueFd> openDirBeneath(const StorageRoot& root, std::string_view rel, bool create,
                                mode_t mode = kPrivateDirMode);

// Opens the file `rel` ("bucket/a/b.txt") below the open storage root with `flags` (O_CLOEXEC
// is added) without following a symbolic link, the file itself included. Errors carry the
// errno as open(2) reports it (ELOOP for a link).
Result<UniqueFd> openFileBeneath(const StorageRoot& root, std::string_view rel, int flags);

// Opens `rel` ("a/b/c", relative, non-empty) below the directory `dirFd` with `flags`
// (O_CLOEXEC is added) through openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS. Returns
// the descriptor, or -1 with errno set: ELOOP for a symbolic link, ENOTDIR, ENOENT and the
// like as open(2) reports them, and ENOSYS when openat2 itself is unavailable (an old kernel,
// a sandbox), in which case the caller walks the path segment by segment instead.
int openat2Beneath(int dirFd, const char* rel, int flags, unsigned mode = 0);

// Opens `path` (relative to `dirFd`, or absolute) with `flags` (O_CLOEXEC is added) through
// openat2 with RESOLVE_NO_SYMLINKS: the open succeeds only when no component of the path is a
// symbolic link. Returns the descriptor, or -1 with errno set as openat2Beneath does (ELOOP
// for a link on the way, ENOSYS when openat2 is unavailable).
int openat2NoSymlinks(int dirFd, const char* path, int flags);

// Opens the file `rel` below the storage root at the cleaned path `rootPath` in one call,
// without opening the root first: for reads, where that open would be the only use of the
// root's descriptor. Root and file alike are reached without following any symbolic link,
// and `rel` must be plain (no empty, "." or ".." segment), so the open cannot leave the root.
// Returns -1 with errno set: EINVAL for a `rel` that is not plain, ELOOP for a link on the
// way (an administrator's root-owned link above the root among them), ENOSYS without openat2,
// ENOENT and the like as open(2). On anything but ENOENT and ENOTDIR (nothing there, whichever
// way it is opened) the caller opens the root with StorageRoot::open and the file with
// openFileBeneath, which know the links the root may be reached through.
int openFileBelowRootPath(std::string_view rootPath, std::string_view rel, int flags);

// Makes openat2Beneath report ENOSYS from now on, so tests can exercise the callers' walk;
// restoreOpenat2ForTesting lets the next call try openat2 again.
void disableOpenat2ForTesting();
void restoreOpenat2ForTesting();

}  // namespace varnoke
