// One-call confined opens: a relative path below a directory, without following any symbolic
// link on the way (the last segment included) and without leaving that directory. Request
// paths reach files only through such opens, so a link planted below a storage root never
// leads a request elsewhere.
#pragma once

namespace varnoke {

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

// Makes openat2Beneath report ENOSYS from now on, so tests can exercise the callers' walk.
void disableOpenat2ForTesting();

}  // namespace varnoke
