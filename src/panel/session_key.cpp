#include "panel/session_key.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "core/crypto.h"

namespace varnoke::panel {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kMaxKeyFileBytes = 4096;

Result<std::string> readKeyFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failErrno("open " + path);
  std::string text;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("read " + path);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxKeyFileBytes) return fail("session key file " + path + " is too large");
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  if (text.empty()) return fail("session key file " + path + " is empty");
  return text;
}

// Writes a new key under a temporary name and links it into place without replacing a file
// that another process made in the meantime. Result: whether this call made the file.
Result<bool> createKeyFile(const std::string& path) {
  auto random = secureRandomBytes(kKeyBytes);
  if (!random) return std::unexpected(random.error());
  auto suffix = secureRandomBytes(8);
  if (!suffix) return std::unexpected(suffix.error());
  const std::string temp = path + "." + hexEncode(*suffix) + ".tmp";
  const std::string content = hexEncode(*random) + "\n";

  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return failErrno("create " + temp);
  const bool written =
      ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
      ::fsync(fd.get()) == 0;
  const int writeErrno = errno;
  fd.reset();
  if (!written) {
    ::unlink(temp.c_str());
    return failErrno("write " + temp, writeErrno);
  }
  const int moved = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  const int moveErrno = errno;
  if (moved != 0) ::unlink(temp.c_str());
  if (moved != 0 && moveErrno == EEXIST) return false;
  if (moved != 0) return failErrno("rename " + temp + " to " + path, moveErrno);
  return true;
}

}  // namespace

Result<std::string> loadSessionKey(const std::optional<std::string>& setting,
                                   const std::string& configDir) {
  if (setting && !setting->empty()) return *setting;
  const std::string path = configDir + "/" + kSessionKeyFileName;
  auto key = readKeyFile(path);
  if (key || !key.error().isNotFound()) return key;
  auto created = createKeyFile(path);
  if (!created) return std::unexpected(created.error());
  return readKeyFile(path);
}

}  // namespace varnoke::panel
