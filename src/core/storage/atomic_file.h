// A file written in full under a temporary name and renamed over its target only when
// complete, so that a failed or interrupted write never leaves a partial file and never
// damages the previous version. The target is an entry of an open directory and the temporary
// file a TempFile, so that neither is reached through a path once the directory is open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/temp_file.h"

namespace varnoke {

class AtomicFile {
 public:
  // Starts a write of the entry `name` of the open directory `dir`, which the object keeps;
  // `shown` names the target in messages (its path). The temporary file is made with `mode`
  // (before the umask) in `tempDir` when one is given and lies on the target's file system,
  // else beside the target, so that commit() is always one rename. Errors: "stat <shown>"
  // (fstat(2)), "dup", or TempFile::create's.
  static Result<AtomicFile> create(UniqueFd dir, std::string name, std::string shown,
                                   mode_t mode = 0600, UniqueFd tempDir = {});

  AtomicFile(AtomicFile&&) noexcept = default;
  AtomicFile& operator=(AtomicFile&&) noexcept = default;
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile() = default;

  // The open temporary file, for callers that write, copy or chmod through the descriptor
  // itself; -1 after close() and commit().
  int fd() const { return temp_.fd(); }
  // The target's directory.
  int dirFd() const { return dir_.get(); }
  const std::string& name() const { return name_; }
  const std::string& shown() const { return shown_; }

  // Appends all of `data`; fails with the errno of write(2) (ENOSPC, EIO, ...).
  Status write(std::string_view data);

  // Takes the complete temporary file `file` as the new content instead: the file itself
  // (renamed from where it is on commit, never copied) when it lies on the target's file
  // system, else a copy of its first `size` bytes into this write's own temporary file.
  // Errors: "stat <name>" (fstat(2)), or copyFileContent's.
  Status adopt(TempFile file, uint64_t size);

  // Flushes what was written to the disk (fsync(2)), for the few files that must survive a
  // power loss; fails with its errno ("sync <shown>: ...").
  Status sync();

  // Closes the temporary file, returning what close(2) reports ("close <shown>: ..."); for
  // callers that have more to do between the last write and the rename.
  Status close();

  // Closes the file when still open, then renames it over the target. After a failure
  // ("rename to <shown>: ...", with the errno) the target is untouched and the temporary file
  // is removed by the destructor. Not fsynced: a committed file survives a crash of the
  // process, not necessarily a power loss. Refused (EBADF) after a commit.
  Status commit();

  // The same, but the target is left as it is when it exists: the commit then fails with
  // EEXIST, for files that only the first of several writers may make.
  Status commitNoReplace();

  bool committed() const { return committed_; }

 private:
  Status commitReplacing(bool replace);

  AtomicFile(UniqueFd dir, std::string name, std::string shown, TempFile temp)
      : dir_(std::move(dir)),
        name_(std::move(name)),
        shown_(std::move(shown)),
        temp_(std::move(temp)) {}

  UniqueFd dir_;
  std::string name_;
  std::string shown_;
  TempFile temp_;
  bool committed_ = false;
};

}  // namespace varnoke
