// The staging directory of one multipart upload, root(U)/.tmp/<upload id>: the part files
// part.N, each with its MD5 recorded beside it in part.N.md5, so that a completion checks the
// client's entity tags without reading the parts again. A part lands by rename from a
// temporary file, so it is either the complete new content or the previous one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/spooled_content.h"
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

// One stored part, open for reading.
struct StagedPart {
  UniqueFd file;
  uint64_t size = 0;
  uint64_t inode = 0;  // tells a part replaced in the meantime from the one checked before
  std::string md5;     // raw 16 bytes
};

class UploadStaging {
 public:
  // Opens root/.tmp/<uploadId> without following symbolic links. Errors carry the errno:
  // ENOENT (or ENOTDIR, ELOOP) when the upload has no staging directory, ELOOP also for a
  // refused staging area, EINVAL for an id that is not valid.
  static Result<UploadStaging> open(const UserRoot& root, std::string_view uploadId);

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

  // Ends the upload without waiting for its files to go (a large upload's parts take a while
  // to free): the directory is renamed to root/.tmp/.varnoke-retired-<id> at once, so the
  // upload is gone for every later request, and removed on a background thread. Where the
  // rename fails it is removed right here.
  void retire();

 private:
  std::string id_;
  std::string path_;     // root/.tmp/<id>, for messages and lock names
  UniqueFd stagingDir_;  // root/.tmp
  UniqueFd dir_;         // root/.tmp/<id>
};

}  // namespace varnoke::s3
