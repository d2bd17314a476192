/*
 * Creates temporary files with unique names in an open directory, owns each one until it is
 * renamed or discarded, and sweeps up leftovers. A name is the prefix, an optional process tag,
 * random bytes in hex and the suffix. The tag lets removeStaleTempFilesAt take this process's
 * files whatever their age. A TempFile keeps its directory's descriptor, so unlink and rename go
 * through that descriptor, never through a path.
 */
#include "core/storage/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/unique_random.h"

namespace varnoke {
namespace {

constexpr std::string_view kTempPrefix = ".varnoke-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr int kCreateAttempts = 16;
constexpr size_t kRandomBytes = 12;

// This process's tag in the names of its temporary files ("" for none); set once at start.
std::string& tempFileTagText() {
  static std::string tag;
  return tag;
}

// Whether `name` is a temporary file name that carries `tag`.
bool carriesTag(std::string_view name, std::string_view tag) {
  if (tag.empty()) return false;
  std::string_view rest = name.substr(kTempPrefix.size());
  // The '-' after the tag keeps tag "ab" from matching a name made with tag "abc".
  return rest.size() > tag.size() && rest.starts_with(tag) && rest[tag.size()] == '-';
}

}  // namespace

void setTempFileTag(std::string_view tag) { tempFileTagText() = std::string(tag); }

bool isTempFileName(std::string_view name) {
  // The length must be strictly greater, so ".varnoke-.tmp", with nothing between prefix and
  // suffix, is not a temporary name.
  return name.size() > kTempPrefix.size() + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
         name.ends_with(kTempSuffix);
}

Result<TempFile> TempFile::create(UniqueFd dir, mode_t mode) {
  // A collision (EEXIST) draws fresh random bytes; any other error ends at once, and after 16
  // collisions it gives up.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    char bytes[kRandomBytes];
    if (Status drawn = uniqueRandomBytes(bytes, sizeof bytes); !drawn) {
      return std::unexpected(drawn.error());
    }
    std::string name(kTempPrefix);
    if (const std::string& tag = tempFileTagText(); !tag.empty()) {
      name += tag;
      name += '-';
    }
    name += hexEncode(std::string_view(bytes, sizeof bytes));
    name += kTempSuffix;
    int fd =
        ::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // The directory descriptor moves into the TempFile, so later unlink and rename stay relative
    // to it.
    if (fd >= 0) return TempFile(std::move(dir), std::move(name), UniqueFd(fd));
    if (errno != EEXIST) return failErrno("create " + name);
  }
  return fail("could not create a temporary file");
}

TempFile TempFile::borrow(UniqueFd dir, std::string name, UniqueFd fd) {
  TempFile file(std::move(dir), std::move(name), std::move(fd));
  // discard still closes the descriptor but never unlinks a borrowed name.
  file.borrowed_ = true;
  return file;
}

// Emptying the source's name keeps its destructor from unlinking the file.
TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      name_(std::exchange(other.name_, {})),
      fd_(std::move(other.fd_)),
      borrowed_(other.borrowed_) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    dir_ = std::move(other.dir_);
    name_ = std::exchange(other.name_, {});
    fd_ = std::move(other.fd_);
    borrowed_ = other.borrowed_;
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  fd_.reset();
  if (!name_.empty() && dir_ && !borrowed_) ::unlinkat(dir_.get(), name_.c_str(), 0);
  name_.clear();
}

Status TempFile::close(std::string_view shown) {
  // release() hands the descriptor to close, so it is closed once even on error. The name stays,
  // so the file is still unlinked unless it is renamed.
  if (::close(fd_.release()) != 0) return failErrno("close " + std::string(shown));
  return {};
}

Status TempFile::renameTo(int targetDir, const std::string& target, std::string_view shown,
                          bool replace) {
  if (::renameat2(dir_.get(), name_.c_str(), targetDir, target.c_str(),
                  replace ? 0 : RENAME_NOREPLACE) != 0) {
    return failErrno("rename to " + std::string(shown));
  }
  // The name is cleared only on success, because the file now lives at the target; after a failure
  // discard still removes it.
  name_.clear();
  return {};
}

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may accept fewer bytes than asked; the loop resumes at that point and retries on
    // EINTR.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("write");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status pwriteAll(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("write");
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

Status removeStaleTempFilesAt(int dirFd, std::chrono::seconds minAge) {
  // fdopendir takes over the duplicate, so closedir leaves dirFd itself open.
  int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return failErrno("open directory");
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    Status err = failErrno("open directory");
    ::close(copy);
    return err;
  }
  std::unique_ptr<DIR, CFree<&::closedir>> closer(dir);
  ::rewinddir(dir);
  // Example: minAge 3600 at time T gives the cutoff T-3600, so a file modified at T-60 counts as
  // recent and is kept unless it carries this process's tag.
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(minAge.count());
  Status result;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!isTempFileName(name)) continue;
    struct stat st {};
    // The entry is examined itself, not through a link, and an entry that is gone meanwhile is
    // skipped.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (minAge.count() > 0 && st.st_mtime > cutoff && !carriesTag(name, tempFileTagText())) continue;
    // The first failure is kept and the sweep goes on; ENOENT means the file is already gone.
    if (::unlinkat(dirFd, entry->d_name, 0) != 0 && errno != ENOENT && result) {
      result = failErrno("remove " + std::string(name));
    }
  }
  return result;
}

}  // namespace varnoke
