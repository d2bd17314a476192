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

// Makes openat2Beneath report ENOSYS from now on, so tests can exercise the callers' walk.
void disableOpenat2ForTesting();

}  // namespace varnoke
