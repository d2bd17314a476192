#include "store/users.h"

#include <cerrno>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/c_handles.h"

namespace varnoke {
namespace {

// A users file holds a few short members; anything far larger is not one.
constexpr size_t kMaxUsersFileBytes = 1024 * 1024;

// A name names a users file only when it is a plain file-name stem: "/" would climb out of
// (or into sub-directories of) the users directory, a NUL would cut the name short.
bool namesUsersFile(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The whole file, or nothing when it cannot be opened or read (a directory included).
std::optional<std::string> readSmallFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxUsersFileBytes) return std::nullopt;
    // A regular file on a local file system reads short only at its end: skip the call that
    // would return 0 (this runs on every signed S3 request).
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  return data;
}

// The string member "password" of a users file; empty for invalid JSON, a missing member or
// one of another type.
std::string passwordOf(const std::string& fileText) {
  nlohmann::json doc = nlohmann::json::parse(fileText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  auto it = doc.find("password");
  if (it == doc.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::string Users::fileOf(std::string_view name) const {
  return dir_ + "/" + std::string(name) + ".json";
}

std::optional<UserRow> Users::find(std::string_view name) const {
  if (!namesUsersFile(name)) return std::nullopt;
  std::optional<std::string> text = readSmallFile(fileOf(name));
  if (!text) return std::nullopt;
  return UserRow{std::string(name), passwordOf(*text)};
}

}  // namespace varnoke
