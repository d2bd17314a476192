#include "s3/backend/upload_staging.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/decimal_text.h"
#include "core/storage/object_key_lock.h"
#include "core/storage/remove_tree.h"
#include "core/storage/storage_layout.h"
#include "core/storage/temp_file.h"
#include "s3/backend/object_store.h"

namespace varnoke::s3 {
namespace {

constexpr size_t kHashChunk = 1024 * 1024;
constexpr int kMaxIdAttempts = 64;
// A 64-bit count of nanoseconds in hexadecimal.
constexpr size_t kMaxUploadIdDigits = 16;

constexpr const char* kMetadataName = "metadata";
// Far above what the stored headers of one upload take (request headers are bounded before).
constexpr size_t kMaxMetadataBytes = 256 * 1024;

std::string partName(int64_t partNumber) { return fmt::format("part.{}", partNumber); }
std::string digestName(int64_t partNumber) { return fmt::format("part.{}.md5", partNumber); }

// What part.N.md5 holds: "<md5 hex> <size> <inode>\n". The size and inode tie the digest to
// the one file it was computed for.
struct RecordedDigest {
  std::string md5Hex;
  uint64_t size = 0;
  uint64_t inode = 0;
};

std::optional<uint64_t> parseUnsigned(std::string_view text) {
  auto v = parseDecimalInt64(text);
  if (!v || *v < 0 || text.empty() || text.front() == '+' || text.front() == '-') {
    return std::nullopt;
  }
  return static_cast<uint64_t>(*v);
}

std::optional<RecordedDigest> parseRecordedDigest(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  RecordedDigest d;
  d.md5Hex = std::string(text.substr(0, first));
  auto size = parseUnsigned(text.substr(first + 1, second - first - 1));
  auto inode = parseUnsigned(text.substr(second + 1));
  if (d.md5Hex.size() != 32 || !hexDecode(d.md5Hex) || !size || !inode) return std::nullopt;
  d.size = *size;
  d.inode = *inode;
  return d;
}

std::optional<RecordedDigest> readRecordedDigest(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[128];
  ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  return parseRecordedDigest(std::string_view(buf, static_cast<size_t>(n)));
}

// MD5 (raw) of the first `size` bytes of `fd`, read from offset 0.
Result<std::string> hashFile(int fd, uint64_t size) {
  Hasher md5(DigestKind::Md5);
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  uint64_t offset = 0;
  while (offset < size) {
    ssize_t n = ::pread(fd, buf.get(), std::min<uint64_t>(size - offset, kHashChunk),
                        static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno("read part");
    if (n == 0) return fail("read part: the file ended early", EIO);
    md5.update(buf.get(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return md5.finish();
}

}  // namespace

bool isValidUploadId(std::string_view uploadId) {
  if (uploadId.empty() || uploadId.size() > kMaxUploadIdDigits || uploadId.front() == '0') {
    return false;
  }
  return uploadId.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string createUploadStaging(std::string_view user) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  auto root = openUserRoot(user, true);
  Result<UniqueFd> stagingDir =
      root ? root->openStaging(true) : Result<UniqueFd>(std::unexpected(root.error()));
  for (int attempt = 0; attempt < kMaxIdAttempts; ++attempt) {
    std::string id = fmt::format("{:x}", nanos + static_cast<uint64_t>(attempt));
    if (!stagingDir) return id;
    if (::mkdirat(stagingDir->get(), id.c_str(), 0700) == 0 || errno != EEXIST) return id;
  }
  return fmt::format("{:x}", nanos + kMaxIdAttempts);
}

namespace {

// Removes the staging directory `name` of the open staging area when it is a directory.
void removeStagingDir(int stagingDir, const std::string& name) {
  struct stat st {};
  if (::fstatat(stagingDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return;
  (void)removeTreeAt(stagingDir, name);
}

}  // namespace

void removeUploadStaging(const UserRoot& root, std::string_view uploadId) {
  if (!isValidUploadId(uploadId)) return;
  auto staging = root.openStaging(false);
  if (!staging) return;
  removeStagingDir(staging->get(), std::string(uploadId));
}

void removeRetiredStaging(int stagingDir) {
  int copy = ::fcntl(stagingDir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  std::unique_ptr<DIR, CFree<&::closedir>> dir(::fdopendir(copy));
  if (!dir) {
    ::close(copy);
    return;
  }
  ::rewinddir(dir.get());
  std::vector<std::string> retired;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.starts_with(kRetiredStagingPrefix)) retired.emplace_back(name);
  }
  for (const std::string& name : retired) removeStagingDir(stagingDir, name);
}

Result<UploadStaging> UploadStaging::open(const UserRoot& root, std::string_view uploadId) {
  if (!isValidUploadId(uploadId))
    return fail(fmt::format("invalid upload id: {}", uploadId), EINVAL);
  auto stagingDir = root.openStaging(false);
  if (!stagingDir) return std::unexpected(stagingDir.error());
  UploadStaging staging;
  staging.id_ = std::string(uploadId);
  staging.path_ = fmt::format("{}/{}/{}", root.path(), kStagingDirName, uploadId);
  staging.dir_ = UniqueFd(::openat(stagingDir->get(), staging.id_.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.dir_) return failErrno("open " + staging.path_);
  staging.stagingDir_ = std::move(*stagingDir);
  return staging;
}

Result<SpooledContent> UploadStaging::newPartFile() const {
  UniqueFd dir(::fcntl(stagingDir_.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return failErrno("dup");
  auto temp = TempFile::create(std::move(dir), 0600);
  if (!temp) return std::unexpected(temp.error());
  return SpooledContent{std::move(*temp), 0, ""};
}

Status UploadStaging::storePart(int64_t partNumber, SpooledContent content) const {
  struct stat st {};
  if (::fstat(content.file.fd(), &st) != 0) return failErrno("stat " + content.file.name());
  if (static_cast<uint64_t>(st.st_size) != content.size) {
    return fail(
        fmt::format("part {}: {} bytes written, {} expected", partNumber, st.st_size, content.size),
        EIO);
  }
  if (Status closed = content.file.close(content.file.name()); !closed) return closed;

  auto record = newPartFile();
  if (!record) return std::unexpected(record.error());
  const std::string text =
      fmt::format("{} {} {}\n", content.md5Hex, content.size, static_cast<uint64_t>(st.st_ino));
  if (Status w = writeAll(record->file.fd(), text); !w) return w;
  if (Status closed = record->file.close(record->file.name()); !closed) return closed;

  const std::string part = partName(partNumber);
  const std::string digest = digestName(partNumber);
  // Under the part's lock the file and its record change together for this process; a stop
  // between the renames leaves a record that names another inode, which openPart notices.
  std::lock_guard lock(objectKeyLock(path_ + "/" + part));
  if (Status moved = content.file.renameTo(dir_.get(), part, path_ + "/" + part); !moved) {
    return moved;
  }
  return record->file.renameTo(dir_.get(), digest, path_ + "/" + digest);
}

Result<std::optional<StagedPart>> UploadStaging::openPart(int64_t partNumber) const {
  const std::string part = partName(partNumber);
  StagedPart staged;
  std::optional<RecordedDigest> recorded;
  {
    std::lock_guard lock(objectKeyLock(path_ + "/" + part));
    // O_NONBLOCK keeps a FIFO planted at the name from blocking; only regular files count.
    staged.file = UniqueFd(
        ::openat(dir_.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!staged.file) {
      if (errno == ENOENT || errno == ELOOP) return std::optional<StagedPart>();
      return failErrno("open " + path_ + "/" + part);
    }
    recorded = readRecordedDigest(dir_.get(), digestName(partNumber));
  }
  struct stat st {};
  if (::fstat(staged.file.get(), &st) != 0) return failErrno("stat " + path_ + "/" + part);
  if (!S_ISREG(st.st_mode)) return std::optional<StagedPart>();
  ::fcntl(staged.file.get(), F_SETFL, 0);
  staged.size = static_cast<uint64_t>(st.st_size);
  staged.inode = static_cast<uint64_t>(st.st_ino);
  if (recorded && recorded->size == staged.size && recorded->inode == staged.inode) {
    staged.md5 = *hexDecode(recorded->md5Hex);
  } else {
    auto md5 = hashFile(staged.file.get(), staged.size);
    if (!md5) return std::unexpected(md5.error());
    staged.md5 = std::move(*md5);
  }
  return std::optional<StagedPart>(std::move(staged));
}

Status UploadStaging::storeMetadata(std::string_view stored) const {
  auto record = newPartFile();
  if (!record) return std::unexpected(record.error());
  if (Status w = writeAll(record->file.fd(), stored); !w) return w;
  if (Status closed = record->file.close(record->file.name()); !closed) return closed;
  return record->file.renameTo(dir_.get(), kMetadataName, path_ + "/" + kMetadataName);
}

Result<std::string> UploadStaging::readMetadata() const {
  UniqueFd fd(::openat(dir_.get(), kMetadataName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::string();
    return failErrno(fmt::format("open {}/{}", path_, kMetadataName));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failErrno(fmt::format("read {}/{}", path_, kMetadataName));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxMetadataBytes) {
      return fail(fmt::format("{}/{}: too large", path_, kMetadataName), EFBIG);
    }
  }
  return text;
}

void UploadStaging::retire() {
  const std::string retired = std::string(kRetiredStagingPrefix) + id_;
  if (::renameat(stagingDir_.get(), id_.c_str(), stagingDir_.get(), retired.c_str()) != 0) {
    removeStagingDir(stagingDir_.get(), id_);
    return;
  }
  std::thread([dir = std::move(stagingDir_), retired] {
    removeStagingDir(dir.get(), retired);
  }).detach();
}

}  // namespace varnoke::s3
