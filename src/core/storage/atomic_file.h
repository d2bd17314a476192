// A file written in full under a temporary name and renamed over its target only when
// complete, so that a failed or interrupted write never leaves a partial file and never
// damages the previous version. Temporary names are ".varnoke-<random>.tmp".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/c_handles.h"
#include "core/error.h"

namespace varnoke {

class AtomicFile {
 public:
  // Creates a new temporary file in `tempDir` (which must exist and should be on the target's
  // file system, else commit() has to copy) with permission bits `mode` before the umask.
  // Fails with the errno of open(2).
  static Result<AtomicFile> create(std::string targetPath, std::string tempDir, mode_t mode = 0666);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile();

  // The open temporary file, for callers that write or copy through the descriptor itself;
  // -1 after commit().
  int fd() const { return fd_.get(); }
  const std::string& tempPath() const { return tempPath_; }
  const std::string& targetPath() const { return targetPath_; }

  // Appends all of `data`; fails with the errno of write(2) (ENOSPC, EIO, ...).
  Status write(std::string_view data);

  // Closes the file and renames it over the target path (whose directory must exist). When
  // the temporary directory is on another file system (EXDEV) the content is copied into a
  // temporary file beside the target first, which is then renamed. After a failure the target
  // is untouched and the temporary file is removed by the destructor. The file is not
  // fsynced: a committed file survives a crash of the process, not necessarily a power loss.
  Status commit();

  bool committed() const { return committed_; }

 private:
  AtomicFile(std::string targetPath, std::string tempPath, UniqueFd fd, mode_t mode);
  void discard();

  std::string targetPath_;
  std::string tempPath_;
  UniqueFd fd_;
  mode_t mode_ = 0666;
  bool committed_ = false;
};

// Deletes the files named ".varnoke-*.tmp" directly in `tempDir` that were last modified at
// least `minAge` ago (0: all of them), the leftovers of writes cut short by a crash. A missing
// directory is not an error; other failures are returned (the first one), after trying the
// remaining files.
Status removeStaleTempFiles(std::string_view tempDir,
                            std::chrono::seconds minAge = std::chrono::seconds{0});

// The same in the open directory `dirFd`, for directories under a storage root, which are
// never reached through their path.
Status removeStaleTempFilesAt(int dirFd, std::chrono::seconds minAge = std::chrono::seconds{0});

// True for names of temporary files made by AtomicFile, so listings can leave them out.
bool isAtomicTempName(std::string_view name);

}  // namespace varnoke
