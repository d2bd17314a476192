// The storage root of one user, open for one operation: reached by the walk that follows only
// root-owned links (core/storage/storage_root.h), so every file the operation touches is below
// the directory checked here. A root or staging area refused for a link the user could have
// made is logged once, naming the user and the link, under the tag of the side that met it.
#pragma once

#include <string>
#include <string_view>

#include "core/c_handles.h"
#include "core/error.h"
#include "core/storage/storage_root.h"

namespace varnoke {

class UserRoot {
 public:
  // Opens getStoragePath(user); with `create`, missing directories are made with mode 0700.
  // A refused link is logged as "<logTag> storage root of <user> refused: <why>", logTag being
  // the caller's log tag ("[S3]", ...). Errors as StorageRoot::open (ELOOP for a refused link,
  // ENOENT when missing).
  static Result<UserRoot> open(std::string_view user, bool create, std::string_view logTag);

  // Opens the file `rel` ("bucket/a/b.txt", in canonical form: no empty, "." or ".." segment)
  // below `user`'s root for reading, with O_NONBLOCK so that a FIFO planted at the path does
  // not block the open (callers serve regular files only). The usual case, no link anywhere on
  // the way, is one open from the root's path; otherwise the root is opened as open() does
  // (a refused link logged under `logTag`) and the file confined below it. Errors carry the
  // errno: ENOENT or ENOTDIR when nothing is there, ELOOP for a link, as open(2) otherwise.
  static Result<UniqueFd> openFileForRead(std::string_view user, std::string_view rel,
                                          std::string_view logTag);

  const std::string& user() const { return user_; }
  const StorageRoot& storage() const { return root_; }
  int fd() const { return root_.fd(); }
  const std::string& path() const { return root_.path(); }
  // The tag the opener logs under, for the log lines of operations on this root.
  const std::string& logTag() const { return logTag_; }

  // root/.tmp by the same rules, made (mode 0700) when missing and `create`.
  Result<UniqueFd> openStaging(bool create) const;

 private:
  UserRoot(std::string user, StorageRoot root, std::string_view logTag)
      : user_(std::move(user)), root_(std::move(root)), logTag_(logTag) {}

  std::string user_;
  StorageRoot root_;
  std::string logTag_;
};

}  // namespace varnoke
