/*
 * Takes a one-time token out of the JSON token file while holding an exclusive flock on a lock
 * file beside it, then writes the remaining tokens to a new file that AtomicFile commits at the
 * same path. TokenFileLock is taken first and held until the function returns, so the read, the
 * removal and the rewrite form one step against any other holder of the same lock. directoryOf and
 * baseNameOf split the path so that the new file is made in the target's own directory.
 */
#include "panel/sso_tokens.h"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "core/json_text.h"
#include "core/storage/atomic_file.h"

namespace varnoke::panel {
namespace {

// Holds an exclusive flock on the lock file for its lifetime.
class TokenFileLock {
 public:
  static Result<TokenFileLock> take(const std::string& lockPath) {
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // Falls back to read-only when the lock file cannot be opened for writing or created; flock
    // works on a read-only descriptor too.
    if (!fd) fd = UniqueFd(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failErrno("open " + lockPath);
    // Waits again when a signal interrupts the wait for the lock.
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return failErrno("lock " + lockPath);
    }
    return TokenFileLock(std::move(fd));
  }

 private:
  explicit TokenFileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it lets the lock go
};

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A bare name lives in the current directory, and "/x" gives "/".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<std::optional<ConsumedToken>> consumeSsoToken(const std::string& path,
                                                     std::string_view token) {
  auto lock = TokenFileLock::take(path + ".lock");
  if (!lock) return std::unexpected(lock.error());

  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json tokens = nlohmann::json::parse(text.str(), nullptr, false);
  if (!tokens.is_object()) return std::nullopt;
  auto member = tokens.find(std::string(token));
  if (member == tokens.end()) return std::nullopt;

  ConsumedToken consumed;
  if (member->is_string()) consumed.user = member->get<std::string>();
  tokens.erase(member);
  for (auto& [name, value] : tokens.items())
    if (!value.is_string()) value = "";

  // The old mode and owner are read before the rewrite so the new file can carry them over.
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  const std::string dirPath = directoryOf(path);
  UniqueFd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failErrno("open " + dirPath);
  auto file = AtomicFile::create(std::move(dir), baseNameOf(path), path, 0600);
  if (!file) return std::unexpected(file.error());
  if (::fchmod(file->fd(), existed ? (old.st_mode & 07777) : 0644) != 0)
    return failErrno("chmod " + path);
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)::fchown(file->fd(), old.st_uid, old.st_gid);  // keep the panel's ownership if we may
  if (Status w = file->write(htmlSafeJson(tokens)); !w) return std::unexpected(w.error());
  if (Status c = file->commit(); !c) return std::unexpected(c.error());
  return consumed;
}

}  // namespace varnoke::panel
