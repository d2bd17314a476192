// The staging directory of one multipart upload, root(U)/.tmp/<upload id>: the parts, each
// with its MD5 recorded in part.N.md5, so that a completion checks the client's entity tags
// without reading the parts again.
//
// Clients send every part but the last with one size, the part size. Once the upload knows
// it (the file partsize), a part that fits is written in place: at (N - 1) * partsize in the
// file assembly, so that a completion that lists parts 1 to K, each in its place, makes the
// object by renaming that file, without copying a byte. Every other part is a file of its own,
// part.N, landing by rename from a temporary file. The part size is the size of part 1 or of
// the first part that is not smaller than one sent before it; so a short last part sent
// first does not set it (the smallest size seen so far is kept in the file smallest). Once
// set, it never changes, so places never overlap.
//
// A record names either a part file (by inode) or a place in the assembly file, and is written
// after the bytes it names: a stop in between leaves the previous record, naming bytes that
// are still whole. A place that a record names is never written again: a part sent anew while
// its number has a place goes to a part file, which a completion moves into the place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/spooled_content.h"
#include "core/storage/temp_file.h"
#include "core/storage/user_root.h"

namespace varnoke::s3 {

// Name prefix of staging directories on their way out (see UploadStaging::retire); no upload
// id begins with it.
inline constexpr std::string_view kRetiredStagingPrefix = ".varnoke-retired-";

// Whether `uploadId` has the form of the ids createUploadStaging issues: 1 to 16 lowercase
// hexadecimal digits without a leading zero. Any other id names no upload of this service and
// is refused before any file operation.
bool isValidUploadId(std::string_view uploadId);

// Starts an upload in the storage root of `user`: the id is the current Unix time in
// nanoseconds in lowercase hexadecimal (the next free value when a concurrent start took it),
// and root/.tmp/<id> is created with mode 0700, with the root and .tmp when missing. A failure
// to create the directory (a refused root included) is not reported: the part uploads will
// then fail.
std::string createUploadStaging(std::string_view user);

// Removes root/.tmp/<uploadId> with everything below it when it is a directory (a symbolic
// link or a file of that name is left alone). Failures are ignored. `uploadId` must be valid.
void removeUploadStaging(const UserRoot& root, std::string_view uploadId);

// Removes the retired staging directories that a stop left in the open staging directory
// `stagingDir` (root/.tmp).
void removeRetiredStaging(int stagingDir);

// One stored part, open for reading: `size` bytes of `file` from `offset`.
struct StagedPart {
  UniqueFd file;
  uint64_t size = 0;
  uint64_t inode = 0;  // tells a part replaced in the meantime from the one checked before
  std::string md5;     // raw 16 bytes
  std::optional<uint64_t> place;  // set for a part in its place in the assembly file
  uint64_t offset() const { return place.value_or(0); }
};

// A part's place in the assembly file, claimed by one writer: the file open for writing with
// a lock on the place, which keeps other writers of that place and completions waiting until
// the slot goes.
class PartSlot {
 public:
  int fd() const { return file_.get(); }
  uint64_t offset() const { return offset_; }
  // The most the place holds: the part size.
  uint64_t capacity() const { return capacity_; }

 private:
  friend class UploadStaging;
  UniqueFd file_;
  uint64_t offset_ = 0;
  uint64_t capacity_ = 0;
};

// The assembly file held by a completion: locked against every part writer until this goes,
// so that no place changes while the completion reads or renames the file.
class AssemblyLock {
 public:
  int fd() const { return file_.get(); }
  uint64_t inode() const { return inode_; }

 private:
  friend class UploadStaging;
  UniqueFd file_;
  uint64_t inode_ = 0;
};

class UploadStaging {
 public:
  // Opens root/.tmp/<uploadId> without following symbolic links. Errors carry the errno:
  // ENOENT (or ENOTDIR, ELOOP) when the upload has no staging directory, ELOOP also for a
  // refused staging area, EINVAL for an id that is not valid.
  static Result<UploadStaging> open(const UserRoot& root, std::string_view uploadId);

  const std::string& path() const { return path_; }

  // A new, empty temporary file (mode 0600) in root/.tmp, on the staging directory's file
  // system, to be filled and handed to storePart(). Removed when dropped unstored.
  Result<SpooledContent> newPartFile() const;

  // Makes `content` (complete, with `size` and `md5Hex` set) part number `partNumber`,
  // replacing a previous part of that number: the file is renamed to part.N and its digest
  // recorded. Errors: the system's text (nothing changed when the rename fails).
  Status storePart(int64_t partNumber, SpooledContent content) const;

  // Opens part `partNumber` with its digest: nothing when the part was never stored. The
  // digest is computed from the content when the recorded one does not belong to this file
  // (a process that stopped between the two renames of storePart). Errors: the system's text.
  Result<std::optional<StagedPart>> openPart(int64_t partNumber) const;

  // Records the upload headers the completed object is to carry (their stored form), in the
  // file "metadata" beside the parts. Errors: the system's text.
  Status storeMetadata(std::string_view stored) const;
  // The recorded upload headers: the empty text when none were recorded. Errors: the system's.
  Result<std::string> readMetadata() const;

  // The place of part `partNumber` of `size` bytes, claimed for writing, when the part can be
  // written in place (see above); nothing when it must be a part file. Decides the part size
  // when this part settles it (creating the assembly file). Waits while another writer holds
  // the place or a completion holds the assembly file. Errors: the system's text.
  Result<std::optional<PartSlot>> claimSlot(int64_t partNumber, uint64_t size) const;

  // Makes the `size` bytes just written into `slot` (their MD5 in `md5Hex`) part number
  // `partNumber`, replacing a previous part of that number. Errors: the system's text.
  Status storeInSlot(int64_t partNumber, const PartSlot& slot, uint64_t size,
                     std::string_view md5Hex) const;

  // The part size, when decided.
  std::optional<uint64_t> partSize() const;

  // Locks the assembly file for a completion (waiting for the writers of places to finish);
  // nothing when the upload has none. Errors: the system's text.
  Result<std::optional<AssemblyLock>> lockAssembly() const;

  // The assembly file, as an entry to be renamed into place by an object write; never
  // removed by the returned object. Errors: the system's text.
  Result<TempFile> assemblyEntry() const;

  // Ends the upload without waiting for its files to go (a large upload's parts take a while
  // to free): the directory is renamed to root/.tmp/.varnoke-retired-<id> at once, so the
  // upload is gone for every later request, and removed on a background thread. Where the
  // rename fails it is removed right here.
  void retire();

 private:
  Status writeRecord(int64_t partNumber, std::string_view text) const;
  std::optional<uint64_t> decidePartSize(int64_t partNumber, uint64_t size) const;

  std::string id_;
  std::string path_;     // root/.tmp/<id>, for messages and lock names
  UniqueFd stagingDir_;  // root/.tmp
  UniqueFd dir_;         // root/.tmp/<id>
};

}  // namespace varnoke::s3
