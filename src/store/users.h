// The users: the hosting panel keeps one file per user, <users dir>/<name>.json, a JSON
// object whose string member "password" is the secret that user signs S3 requests with. The
// files are the panel's; this service only reads them. A name is looked up only when it is a
// plain file-name stem, so no name reaches outside the users directory.
//
// Every signed S3 request looks its user up, so the passwords read are kept with the identity
// of the file they came from (device, inode, size, modification and change times): a lookup
// costs one stat while the file stays as it was, and any change of it is read afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace varnoke {

struct UserRow {
  std::string name;
  // The file's "password" member; empty when it is missing, not a text, or the file is not a
  // JSON object (such a user cannot sign).
  std::string password;
};

class Users {
 public:
  // The users whose files lie in `dir`.
  explicit Users(std::string dir);
  ~Users();

  // The user `name`; nothing when the name is no plain file-name stem (".", "..", or one
  // holding "/" or NUL) or its file cannot be read (missing, a directory, over 1 MiB).
  std::optional<UserRow> find(std::string_view name) const;

  // The file that holds user `name` (for messages).
  std::string fileOf(std::string_view name) const;

 private:
  struct Cache;

  std::string dir_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace varnoke
