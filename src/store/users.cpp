#include "store/users.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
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

// File times advance in clock ticks: a file changed twice within one tick, keeping its size,
// would show the same identity. A file changed within the last two seconds is therefore read on
// every lookup, and kept only once its times lie further back.
bool settled(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const time_t last = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
  return now.tv_sec - last >= 2;
}

// Entries kept at most; past that the cache starts again (a users directory of that many
// files is far beyond a hosting machine's).
constexpr size_t kMaxCachedUsers = 16384;

}  // namespace

struct Users::Cache {
  // What tells one version of a users file from another.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit FileIdentity(const struct stat& st)
        : device(st.st_dev),
          inode(st.st_ino),
          size(st.st_size),
          modified(st.st_mtim),
          changed(st.st_ctim) {}

    bool operator==(const FileIdentity& o) const {
      return device == o.device && inode == o.inode && size == o.size &&
             modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
             changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
  };

  struct CachedUser {
    FileIdentity identity;
    std::string password;
  };

  std::mutex mutex;
  std::unordered_map<std::string, CachedUser> byName;
};

Users::Users(std::string dir) : dir_(std::move(dir)), cache_(std::make_unique<Cache>()) {}

Users::~Users() = default;

std::string Users::fileOf(std::string_view name) const {
  return dir_ + "/" + std::string(name) + ".json";
}

std::optional<UserRow> Users::find(std::string_view name) const {
  if (!namesUsersFile(name)) return std::nullopt;
  const std::string path = fileOf(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Only regular files that settled are kept; anything else is read (and refused) each time.
  const bool cacheable =
      S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxUsersFileBytes && settled(st);
  std::string key(name);
  if (cacheable) {
    std::lock_guard lock(cache_->mutex);
    auto it = cache_->byName.find(key);
    if (it != cache_->byName.end() && it->second.identity == Cache::FileIdentity(st)) {
      return UserRow{std::move(key), it->second.password};
    }
  }
  std::optional<std::string> text = readSmallFile(path);
  if (!text) return std::nullopt;
  std::string password = passwordOf(*text);
  if (cacheable) {
    // A file rewritten between the stat and the read is kept under its earlier identity,
    // which the next lookup no longer finds: it is read again then.
    std::lock_guard lock(cache_->mutex);
    if (cache_->byName.size() >= kMaxCachedUsers) cache_->byName.clear();
    cache_->byName.insert_or_assign(key, Cache::CachedUser{Cache::FileIdentity(st), password});
  }
  return UserRow{std::move(key), std::move(password)};
}

}  // namespace varnoke
