/*
 * Finds the cookie signing key: the setting when not empty, else the key file, which is created
 * from random bytes when missing and then read back, so that a file made by another process at the
 * same moment is the one used. Every path ends in longEnough, which checks the length of a key
 * that was found.
 */
#include "panel/session_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/c_handles.h"
#include "core/crypto.h"
#include "core/storage/atomic_file.h"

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
    // An interrupted read is retried instead of failing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("read " + path);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked after each append: a 4097-byte file is refused on its fifth read, when the text
    // reaches 4097 bytes.
    if (text.size() > kMaxKeyFileBytes) return fail("session key file " + path + " is too large");
  }
  // Trailing spaces, tabs, CR and LF are dropped, so the "\n" written by createKeyFile or a
  // hand-edited line ending is not part of the key; leading white space stays.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  if (text.empty()) return fail("session key file " + path + " is empty");
  return text;
}

// Writes a new key under a temporary name and moves it into place without replacing a file
// that another process made in the meantime. Result: whether this call made the file.
Result<bool> createKeyFile(const std::string& configDir) {
  auto random = secureRandomBytes(kKeyBytes);
  if (!random) return std::unexpected(random.error());
  const std::string path = configDir + "/" + kSessionKeyFileName;
  UniqueFd dir(::open(configDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failErrno("open " + configDir);
  auto file = AtomicFile::create(std::move(dir), kSessionKeyFileName, path, 0600);
  if (!file) return std::unexpected(file.error());
  // The key written is the hex of 32 random bytes, 64 characters, which meets kMinSessionKeyBytes.
  if (Status w = file->write(hexEncode(*random) + "\n"); !w) return std::unexpected(w.error());
  if (Status synced = file->sync(); !synced) return std::unexpected(synced.error());
  Status moved = file->commitNoReplace();
  // EEXIST means another process committed its file first; that is no error, and the caller reads
  // that file.
  if (!moved && moved.error().sysErrno == EEXIST) return false;
  if (!moved) return std::unexpected(moved.error());
  return true;
}

// A key short enough to be found by trying keys offline against one cookie forges logins.
Result<std::string> longEnough(Result<std::string> key, std::string_view source) {
  if (key && key->size() < kMinSessionKeyBytes) {
    return fail(std::string(source) + " is " + std::to_string(key->size()) +
                " bytes long; a cookie signing key needs at least " +
                std::to_string(kMinSessionKeyBytes));
  }
  return key;
}

}  // namespace

Result<std::string> loadSessionKey(const std::optional<std::string>& setting,
                                   const std::string& configDir) {
  if (setting && !setting->empty()) return longEnough(*setting, "VARNOKE_SESSION_KEY");
  const std::string path = configDir + "/" + kSessionKeyFileName;
  auto key = readKeyFile(path);
  // Only a missing file leads to creation; a file that exists but cannot be read, or is empty or
  // too large, is returned as the error.
  if (key || !key.error().isNotFound()) return longEnough(std::move(key), path);
  auto created = createKeyFile(configDir);
  if (!created) return std::unexpected(created.error());
  // The file is read back even when this call made it, so every process takes the key of whichever
  // file was committed.
  return longEnough(readKeyFile(path), path);
}

}  // namespace varnoke::panel
