// Temporary files for data on its way into place (spooled request bodies, objects being
// written, parts, rewritten configuration files). Their names are ".varnoke-<random>.tmp", so
// that listings skip them and start-up removes the leftovers of a crash. They are made and
// removed relative to an open directory, never through a path, so a link swapped in for the
// directory cannot move them elsewhere.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/c_handles.h"
#include "core/error.h"

namespace varnoke {

// True for the names temporary files get here, so listings can leave them out.
bool isTempFileName(std::string_view name);

// One temporary file: the entry name() of the directory it was made in, open for reading and
// writing. Owning: the entry is removed when the object goes, unless it was renamed away or
// released before. Move-only.
class TempFile {
 public:
  // Creates a new, empty temporary file in the open directory `dir`, which the object keeps,
  // with openat(O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC) and `mode` before the umask. Fails
  // with the errno of openat(2) ("create <name>: <reason>").
  static Result<TempFile> create(UniqueFd dir, mode_t mode);

  // A file that is not temporary but is to be renamed like one: the entry `name` of `dir`,
  // open as `fd`. It is never removed by this object: when it is not renamed away it stays
  // where it is.
  static TempFile borrow(UniqueFd dir, std::string name, UniqueFd fd);

  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // The open file; -1 after close().
  int fd() const { return fd_.get(); }
  // The directory holding the entry.
  int dirFd() const { return dir_.get(); }
  // The entry; empty once renamed away or released.
  const std::string& name() const { return name_; }

  // Closes the file, returning what close(2) reports: some file systems report a failed
  // write-back only there. `shown` names the file in the message ("close <shown>: ...").
  Status close(std::string_view shown);

  // Renames the entry to `target` in the open directory `targetDir`, replacing what is there
  // (with `replace` false: failing with EEXIST when something is). Afterwards the object owns
  // no entry. Fails with the errno of renameat2(2) ("rename to <shown>: ..."); the entry then
  // stays the object's.
  Status renameTo(int targetDir, const std::string& target, std::string_view shown,
                  bool replace = true);

  // Gives up the entry without removing it (someone else renamed it into place).
  void release() { name_.clear(); }

 private:
  TempFile(UniqueFd dir, std::string name, UniqueFd fd)
      : dir_(std::move(dir)), name_(std::move(name)), fd_(std::move(fd)) {}
  void discard();

  UniqueFd dir_;
  std::string name_;
  UniqueFd fd_;
  bool borrowed_ = false;
};

// Writes all of `data` to `fd`, retrying short writes; fails with the errno of write(2).
Status writeAll(int fd, std::string_view data);

// Writes all of `data` to `fd` at `offset` (pwrite(2), the file position untouched), retrying
// short writes; fails with the errno of pwrite(2).
Status pwriteAll(int fd, std::string_view data, uint64_t offset);

// Puts `tag` (letters and digits) into the names of the temporary files made from now on, so
// that they tell which instance of several sharing one storage tree made them (set once at
// start, before any is made).
void setTempFileTag(std::string_view tag);

// Deletes the temporary files (by name, see isTempFileName) directly in the open directory
// `dirFd` that were last modified at least `minAge` ago (0: all of them), and those carrying
// this process's tag whatever their age (made by this instance before it last stopped): the
// leftovers of writes cut short by a crash. Failures do not stop the removal of the rest; the first one is
// returned.
Status removeStaleTempFilesAt(int dirFd, std::chrono::seconds minAge = std::chrono::seconds{0});

}  // namespace varnoke
