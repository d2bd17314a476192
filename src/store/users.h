// The users: the hosting panel keeps one file per user, <users dir>/<name>.json, a JSON
// object whose string member "password" is the secret that user signs S3 requests with. The
// files are the panel's; this service only reads them. A name is looked up only when it is a
// plain file-name stem, so no name reaches outside the users directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
  explicit Users(std::string dir) : dir_(std::move(dir)) {}

  // The user `name`; nothing when the name is no plain file-name stem (".", "..", or one
  // holding "/" or NUL) or its file cannot be read (missing, a directory, over 1 MiB).
  std::optional<UserRow> find(std::string_view name) const;

  // The file that holds user `name` (for messages).
  std::string fileOf(std::string_view name) const;

 private:
  std::string dir_;
};

}  // namespace varnoke
