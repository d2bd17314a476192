/*
 * Replaces a file by filling a temporary file and renaming it over the target in one step. create
 * makes a uniquely named temporary with O_EXCL, and write appends to it. commit closes it and
 * renames it; across file systems it first copies the data into a second temporary beside the
 * target. discard and the destructor remove an uncommitted temporary, and removeStaleTempFiles
 * clears leftovers whose names match the temporary pattern.
 */
#include "core/atomic_file.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/hex.h"

namespace varnoke {
namespace {

constexpr std::string_view kTempPrefix = ".varnoke-";
constexpr std::string_view kTempSuffix = ".tmp";
// Each attempt draws a new random name; only EEXIST collisions are retried, up to 16 creates in
// all.
constexpr int kCreateAttempts = 16;

std::string randomHex(size_t bytes) {
  unsigned char buf[16];
  // At most 16 random bytes fit; createTempIn asks for 8, giving 16 hex characters.
  if (bytes > sizeof buf) bytes = sizeof buf;
  if (RAND_bytes(buf, static_cast<int>(bytes)) != 1) {
    // The random source failing is rare; O_EXCL still keeps the name unique, so a weaker
    // fallback only costs retries.
    uint64_t v = static_cast<uint64_t>(std::time(nullptr)) ^
                 (static_cast<uint64_t>(::getpid()) << 32) ^ reinterpret_cast<uintptr_t>(&v);
    // The fallback spreads the 8 bytes of v over the buffer, repeating after 8.
    for (size_t i = 0; i < bytes; ++i) buf[i] = static_cast<unsigned char>(v >> ((i % 8) * 8));
  }
  return hexEncode(buf, bytes);
}

struct TempFile {
  std::string path;
  UniqueFd fd;
};

Result<TempFile> createTempIn(std::string_view dir, mode_t mode) {
  // An empty directory means the current one; a slash is added only when missing, so "dir" and
  // "dir/" give the same path.
  std::string base = dir.empty() ? std::string(".") : std::string(dir);
  if (base.back() != '/') base.push_back('/');
  for (int attempt = 0;; ++attempt) {
    std::string path = base;
    path.append(kTempPrefix).append(randomHex(8)).append(kTempSuffix);
    // O_EXCL makes creation fail on any existing name, a symlink included, instead of opening it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{std::move(path), UniqueFd(fd)};
    if (errno != EEXIST || attempt + 1 >= kCreateAttempts) {
      return failErrno("create temporary file in " + std::string(dir));
    }
  }
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // write may take only part of the data; the loop resumes after the bytes written and retries
    // calls interrupted by a signal.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("write " + path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string parentDir(const std::string& path) {
  // "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Copies the finished temporary file into a new temporary file beside the target and renames
// that one into place: the fallback when the two directories are on different file systems.
Status copyIntoPlace(const std::string& source, const std::string& target, mode_t mode) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return failErrno("open " + source);
  Result<TempFile> out = createTempIn(parentDir(target), mode);
  if (!out) return std::unexpected(out.error());
  // Every failure after the second temporary exists removes it; the source temporary is left for
  // the caller to discard.
  auto removeOut = [&] { ::unlink(out->path.c_str()); };
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Status err = failErrno("read " + source);
      removeOut();
      return err;
    }
    if (n == 0) break;
    if (Status w =
            writeAll(out->fd.get(), std::string_view(buf, static_cast<size_t>(n)), out->path);
        !w) {
      removeOut();
      return w;
    }
  }
  // The descriptor is taken out of the UniqueFd and closed here so the close result can be
  // checked.
  if (::close(out->fd.release()) != 0) {
    Status err = failErrno("close " + out->path);
    removeOut();
    return err;
  }
  if (::rename(out->path.c_str(), target.c_str()) != 0) {
    Status err = failErrno("rename " + out->path + " to " + target);
    removeOut();
    return err;
  }
  return {};
}

}  // namespace

AtomicFile::AtomicFile(std::string targetPath, std::string tempPath, UniqueFd fd, mode_t mode)
    : targetPath_(std::move(targetPath)),
      tempPath_(std::move(tempPath)),
      fd_(std::move(fd)),
      mode_(mode) {}

Result<AtomicFile> AtomicFile::create(std::string targetPath, std::string tempDir, mode_t mode) {
  Result<TempFile> temp = createTempIn(tempDir, mode);
  if (!temp) return std::unexpected(temp.error());
  return AtomicFile(std::move(targetPath), std::move(temp->path), std::move(temp->fd), mode);
}

// The moved-from object is left with an empty temp path, so its destructor's discard unlinks
// nothing.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : targetPath_(std::move(other.targetPath_)),
      tempPath_(std::exchange(other.tempPath_, {})),
      fd_(std::move(other.fd_)),
      mode_(other.mode_),
      committed_(std::exchange(other.committed_, false)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // Any temporary this object still owns is removed before it takes over the other's.
    discard();
    targetPath_ = std::move(other.targetPath_);
    tempPath_ = std::exchange(other.tempPath_, {});
    fd_ = std::move(other.fd_);
    mode_ = other.mode_;
    committed_ = std::exchange(other.committed_, false);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  fd_.reset();
  // A committed temporary was already renamed away or unlinked after a copy; the path is cleared
  // so a second discard does nothing.
  if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}

Status AtomicFile::write(std::string_view data) {
  if (!fd_) return fail("write " + tempPath_ + ": file is closed", EBADF);
  return writeAll(fd_.get(), data, tempPath_);
}

Status AtomicFile::commit() {
  // After a commit or a discard fd_ is empty, so a second commit fails with EBADF.
  if (committed_ || !fd_) return fail("commit " + targetPath_ + ": file is closed", EBADF);
  // close(2) is where some file systems report a failed write-back; check it.
  if (::close(fd_.release()) != 0) return failErrno("close " + tempPath_);
  if (::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
    // Only EXDEV leads to the copy fallback; any other rename failure is returned as is.
    if (errno != EXDEV) return failErrno("rename " + tempPath_ + " to " + targetPath_);
    if (Status copied = copyIntoPlace(tempPath_, targetPath_, mode_); !copied) return copied;
    ::unlink(tempPath_.c_str());
  }
  committed_ = true;
  return {};
}

bool isAtomicTempName(std::string_view name) {
  // The name must be strictly longer than prefix plus suffix, so ".varnoke-.tmp" alone does not
  // match.
  return name.size() > kTempPrefix.size() + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
         name.ends_with(kTempSuffix);
}

Status removeStaleTempFiles(std::string_view tempDir, std::chrono::seconds minAge) {
  const std::string dirPath(tempDir);
  UniqueFd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    // A missing directory holds nothing stale, so it counts as success.
    if (errno == ENOENT) return {};
    return failErrno("open directory " + dirPath);
  }
  return removeStaleTempFilesAt(dir.get(), minAge);
}

Status removeStaleTempFilesAt(int dirFd, std::chrono::seconds minAge) {
  // fdopendir takes over its descriptor and closedir closes it, so a duplicate is used and the
  // caller's dirFd stays open.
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
  // With minAge 60 at time 1000 the cutoff is 940, so a file modified at 950 is kept; a zero
  // minAge skips the age test.
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(minAge.count());
  Status result;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!isAtomicTempName(name)) continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW and the S_ISREG test, only regular files are removed, never a
    // link's target or a directory; entries that vanished are skipped.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (minAge.count() > 0 && st.st_mtime > cutoff) continue;
    // Removal goes on after an error and only the first failure is reported; a file already gone
    // (ENOENT) is not a failure.
    if (::unlinkat(dirFd, entry->d_name, 0) != 0 && errno != ENOENT && result) {
      result = failErrno("remove " + std::string(name));
    }
  }
  return result;
}

}  // namespace varnoke
