/*
 * Keeps each multipart upload in a directory of its own under the user's staging area, named by a
 * hexadecimal upload id. A part is held either as a file of its own (part.N) or in its slot of a
 * shared assembly file at offset (N-1) times the decided part size, and part.N.md5 records which
 * of the two holds it, with its digest. Records, metadata and number files are written to
 * temporary files and then renamed into place. Per-name locks from objectKeyLock keep a part's
 * file and its record in step within the process, while byte-range locks on the assembly file
 * order slot writers against completion. A finished upload is retired by renaming its directory
 * and removing it in the background.
 */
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

// Read size for hashFile; the buffer is taken from the heap once per call.
constexpr size_t kHashChunk = 1024 * 1024;
// How many consecutive nanosecond values createUploadStaging tries as ids before it stops.
constexpr int kMaxIdAttempts = 64;
// A 64-bit count of nanoseconds in hexadecimal.
constexpr size_t kMaxUploadIdDigits = 16;

constexpr const char* kMetadataName = "metadata";
// Far above what the stored headers of one upload take (request headers are bounded before).
constexpr size_t kMaxMetadataBytes = 256 * 1024;

// Part 3, for example, is held as "part.3", and its record as "part.3.md5".
std::string partName(int64_t partNumber) { return fmt::format("part.{}", partNumber); }
std::string digestName(int64_t partNumber) { return fmt::format("part.{}.md5", partNumber); }

// What part.N.md5 holds: "<md5 hex> <size> <inode>\n" for a part file, the inode tying the
// digest to the one file it was computed for, or "<md5 hex> <size> at <offset>\n" for a part
// in its place in the assembly file.
struct RecordedDigest {
  std::string md5Hex;
  uint64_t size = 0;
  // Set only in the file form; it stays 0 when `place` is set.
  uint64_t inode = 0;
  std::optional<uint64_t> place;
};

// The `partsize` file holds the decided slot size. The `smallest` file holds the smallest size
// seen so far from a part sent before that decision that could not settle it.
constexpr const char* kAssemblyName = "assembly";
constexpr const char* kPartSizeName = "partsize";
constexpr const char* kSmallestName = "smallest";
// No place reaches beyond the largest object S3 stores (5 TiB).
constexpr uint64_t kMaxAssembledSize = uint64_t{5} << 40;

// Also rejects empty text and any leading sign, so only plain digits within the int64 range pass.
std::optional<uint64_t> parseUnsigned(std::string_view text) {
  auto v = parseDecimalInt64(text);
  if (!v || *v < 0 || text.empty() || text.front() == '+' || text.front() == '-') {
    return std::nullopt;
  }
  return static_cast<uint64_t>(*v);
}

// Splits on single spaces. Two spaces in a row give an empty field, which fails as a number, so
// the record is rejected. "<32 hex> 5242880 9123" is taken in the file form with inode 9123; "<32
// hex> 5242880 at 10485760" is taken as a part placed at offset 10485760.
std::optional<RecordedDigest> parseRecordedDigest(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> fields;
  // Stopping at five fields leaves text behind on a longer line, and the check below then rejects
  // it.
  while (!text.empty() && fields.size() < 5) {
    size_t space = text.find(' ');
    fields.push_back(text.substr(0, space));
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  if (!text.empty() || (fields.size() != 3 && (fields.size() != 4 || fields[2] != "at"))) {
    return std::nullopt;
  }
  RecordedDigest d;
  d.md5Hex = std::string(fields[0]);
  auto size = parseUnsigned(fields[1]);
  if (d.md5Hex.size() != 32 || !hexDecode(d.md5Hex) || !size) return std::nullopt;
  d.size = *size;
  if (fields.size() == 4) {
    d.place = parseUnsigned(fields[3]);
    if (!d.place) return std::nullopt;
    return d;
  }
  auto inode = parseUnsigned(fields[2]);
  if (!inode) return std::nullopt;
  d.inode = *inode;
  return d;
}

// The number in the small file `name` of `dir`; none when missing or unreadable.
std::optional<uint64_t> readNumberFile(int dir, const char* name) {
  // O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps a FIFO from blocking the open.
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[32];
  // Only one read of up to 32 bytes is made. Since n > 0, the text is never empty when back() is
  // called.
  ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  if (text.back() == '\n') text.remove_suffix(1);
  return parseUnsigned(text);
}

// Takes a write lock on `length` bytes of `fd` from `start` (0: to the end, however far the
// file grows), waiting for other holders. The lock belongs to this open file and goes with it.
Status lockRange(int fd, uint64_t start, uint64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  // An open-file-description lock, so two opens of the file in one process still exclude each
  // other. The wait is retried when a signal interrupts it.
  while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) return failErrno("lock assembly");
  }
  return {};
}

// Opens the assembly file of the open staging directory `dir` for reading and writing: none
// when it is missing or not a regular file.
Result<std::optional<UniqueFd>> openAssembly(int dir, struct stat& st) {
  UniqueFd fd(::openat(dir, kAssemblyName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // A missing entry, a symlink (ELOOP), or a FIFO or socket (ENXIO) all mean there is no
    // assembly file.
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return std::optional<UniqueFd>();
    return failErrno("open assembly");
  }
  if (::fstat(fd.get(), &st) != 0) return failErrno("stat assembly");
  if (!S_ISREG(st.st_mode)) return std::optional<UniqueFd>();
  ::fcntl(fd.get(), F_SETFL, 0);
  return std::optional<UniqueFd>(std::move(fd));
}

// Whether the entry assembly of `dir` is still the file open as `st`: a completion renames it
// into place, after which nothing may write to it.
bool stillAssembly(int dir, const struct stat& st) {
  struct stat named {};
  return ::fstatat(dir, kAssemblyName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_ino == st.st_ino && named.st_dev == st.st_dev;
}

std::optional<RecordedDigest> readRecordedDigest(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[128];
  // The longest record is about 80 bytes (32 hex digits, two 19-digit numbers, " at " and a
  // newline), so one read of 128 bytes takes all of it.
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
    // A file shorter than `size` fails with EIO rather than giving a digest of fewer bytes.
    if (n == 0) return fail("read part: the file ended early", EIO);
    md5.update(buf.get(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return md5.finish();
}

}  // namespace

// Accepts exactly the form "{:x}" gives a nonzero value: 1 to 16 lowercase hex digits with no
// leading zero. Such an id can never be "." or ".." and never holds a "/".
bool isValidUploadId(std::string_view uploadId) {
  if (uploadId.empty() || uploadId.size() > kMaxUploadIdDigits || uploadId.front() == '0') {
    return false;
  }
  return uploadId.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The id is the clock in nanoseconds plus the attempt number, and each candidate is claimed with
// mkdirat. An id is returned without a directory when the staging area cannot be opened, when
// mkdirat fails with an error other than EEXIST, or after all 64 candidates already exist. In
// those cases a later open of the id fails.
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
  // Only a directory is removed; a symlink or file planted at the name is left alone.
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

// fdopendir takes ownership of the descriptor it is given, so it gets a duplicate. The duplicate
// shares its offset with the caller's descriptor, which is why rewinddir is needed. Names are
// gathered first so that entries are not removed while the directory is still being read.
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

// path_ serves only messages and lock keys; every file operation goes through dir_, which was
// opened without following links. stagingDir_ is kept for temporary files and for retire.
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

// Temporary files live in the staging area itself rather than in the upload's directory, and a
// rename moves them into dir_. The descriptor is duplicated because TempFile takes ownership of
// the one it is given.
Result<SpooledContent> UploadStaging::newPartFile() const {
  UniqueFd dir(::fcntl(stagingDir_.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return failErrno("dup");
  auto temp = TempFile::create(std::move(dir), 0600);
  if (!temp) return std::unexpected(temp.error());
  return SpooledContent{std::move(*temp), 0, ""};
}

// Refuses content whose file length differs from the byte count the spooler gave, so that the
// recorded size always matches the file.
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
  // The part file is renamed before its record. An older record is then left naming the old inode,
  // never a new record naming an old file.
  if (Status moved = content.file.renameTo(dir_.get(), part, path_ + "/" + part); !moved) {
    return moved;
  }
  return record->file.renameTo(dir_.get(), digest, path_ + "/" + digest);
}

// Returns none when the part is absent, when a placed part lies beyond the assembly file's end, or
// when the name is not a regular file. The record is read and the file opened under the part's
// lock, so a concurrent storePart cannot pair one part's record with another part's file.
Result<std::optional<StagedPart>> UploadStaging::openPart(int64_t partNumber) const {
  const std::string part = partName(partNumber);
  StagedPart staged;
  std::optional<RecordedDigest> recorded;
  {
    std::lock_guard lock(objectKeyLock(path_ + "/" + part));
    recorded = readRecordedDigest(dir_.get(), digestName(partNumber));
    if (recorded && recorded->place) {
      struct stat st {};
      auto assembly = openAssembly(dir_.get(), st);
      if (!assembly) return std::unexpected(assembly.error());
      // A place beyond the file's end belongs to an assembly file that is no longer there.
      if (!*assembly || *recorded->place + recorded->size > static_cast<uint64_t>(st.st_size)) {
        return std::optional<StagedPart>();
      }
      staged.file = std::move(**assembly);
      staged.size = recorded->size;
      staged.inode = static_cast<uint64_t>(st.st_ino);
      // Cannot fail, because parseRecordedDigest already checked that the text decodes.
      staged.md5 = *hexDecode(recorded->md5Hex);
      staged.place = recorded->place;
      return std::optional<StagedPart>(std::move(staged));
    }
    // O_NONBLOCK keeps a FIFO planted at the name from blocking; only regular files count.
    staged.file = UniqueFd(
        ::openat(dir_.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!staged.file) {
      if (errno == ENOENT || errno == ELOOP) return std::optional<StagedPart>();
      return failErrno("open " + path_ + "/" + part);
    }
  }
  struct stat st {};
  if (::fstat(staged.file.get(), &st) != 0) return failErrno("stat " + path_ + "/" + part);
  if (!S_ISREG(st.st_mode)) return std::optional<StagedPart>();
  ::fcntl(staged.file.get(), F_SETFL, 0);
  staged.size = static_cast<uint64_t>(st.st_size);
  staged.inode = static_cast<uint64_t>(st.st_ino);
  // The recorded digest is trusted only when both size and inode match; otherwise the whole file
  // is hashed again.
  if (recorded && recorded->size == staged.size && recorded->inode == staged.inode) {
    staged.md5 = *hexDecode(recorded->md5Hex);
  } else {
    auto md5 = hashFile(staged.file.get(), staged.size);
    if (!md5) return std::unexpected(md5.error());
    staged.md5 = std::move(*md5);
  }
  return std::optional<StagedPart>(std::move(staged));
}

// The rename replaces any earlier metadata in one step.
Status UploadStaging::storeMetadata(std::string_view stored) const {
  auto record = newPartFile();
  if (!record) return std::unexpected(record.error());
  if (Status w = writeAll(record->file.fd(), stored); !w) return w;
  if (Status closed = record->file.close(record->file.name()); !closed) return closed;
  return record->file.renameTo(dir_.get(), kMetadataName, path_ + "/" + kMetadataName);
}

// A missing file reads as an empty string, the same as an upload with no stored headers.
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

// A stored 0 counts as undecided.
std::optional<uint64_t> UploadStaging::partSize() const {
  auto size = readNumberFile(dir_.get(), kPartSizeName);
  if (size && *size > 0) return size;
  return std::nullopt;
}

// Part 1 always settles the size, as does any later part at least as large as the smallest
// recorded. For example, part 2 of 5 MiB comes first: `smallest` becomes 5 MiB and nothing is
// decided. Part 3 of 5 MiB then settles 5 MiB. If part 1 of 8 MiB arrives after that, it gets 5
// MiB back, and claimSlot sends it to a file of its own.
std::optional<uint64_t> UploadStaging::decidePartSize(int64_t partNumber, uint64_t size) const {
  std::lock_guard lock(objectKeyLock(path_ + "/" + kPartSizeName));
  if (auto decided = partSize()) return decided;
  if (partNumber < 1 || size == 0) return std::nullopt;
  auto smallest = readNumberFile(dir_.get(), kSmallestName);
  auto writeNumber = [&](const char* name, uint64_t value, bool replace) -> Status {
    auto file = newPartFile();
    if (!file) return std::unexpected(file.error());
    if (Status w = writeAll(file->file.fd(), fmt::format("{}\n", value)); !w) return w;
    if (Status c = file->file.close(name); !c) return c;
    return file->file.renameTo(dir_.get(), name, path_ + "/" + name, replace);
  };
  if (partNumber == 1 || (smallest && size >= *smallest)) {
    // The assembly file comes first: a part size never exists without it, until a completion
    // takes it. Nothing was written into one that is already there.
    UniqueFd assembly(::openat(dir_.get(), kAssemblyName,
                               O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               0600));
    if (!assembly || !writeNumber(kPartSizeName, size, false)) return std::nullopt;
    return size;
  }
  // `smallest` only ever goes down. A failure to write it just leaves the older value in place.
  if (!smallest || size < *smallest) (void)writeNumber(kSmallestName, size, true);
  return std::nullopt;
}

// For example, with a decided size of 5 MiB, part 4 gets offset 15 MiB and capacity 5 MiB. The
// index bound keeps offset plus capacity within 5 TiB. A part larger than the decided size gets no
// slot.
Result<std::optional<PartSlot>> UploadStaging::claimSlot(int64_t partNumber, uint64_t size) const {
  if (partNumber < 1) return std::optional<PartSlot>();
  auto decided = decidePartSize(partNumber, size);
  if (!decided || size > *decided) return std::optional<PartSlot>();
  const auto index = static_cast<uint64_t>(partNumber - 1);
  if (index > kMaxAssembledSize / *decided - 1) return std::optional<PartSlot>();
  PartSlot slot;
  slot.offset_ = index * *decided;
  slot.capacity_ = *decided;

  struct stat st {};
  auto assembly = openAssembly(dir_.get(), st);
  if (!assembly) return std::unexpected(assembly.error());
  if (!*assembly) return std::optional<PartSlot>();
  slot.file_ = std::move(**assembly);
  // Waits for any other writer of this slot. A completion may rename the assembly file away during
  // that wait, so it is checked again afterwards.
  if (Status locked = lockRange(slot.fd(), slot.offset_, slot.capacity_); !locked) {
    return std::unexpected(locked.error());
  }
  if (!stillAssembly(dir_.get(), st)) return std::optional<PartSlot>();
  // The bytes a record names stay as they are: this part goes to a file of its own.
  auto recorded = readRecordedDigest(dir_.get(), digestName(partNumber));
  if (recorded && recorded->place) return std::optional<PartSlot>();
  return std::optional<PartSlot>(std::move(slot));
}

// The caller has already written the bytes into the slot. The record goes in first, so openPart
// finds the placed form before the old part file is unlinked. Both steps are done under the part's
// lock.
Status UploadStaging::storeInSlot(int64_t partNumber, const PartSlot& slot, uint64_t size,
                                  std::string_view md5Hex) const {
  auto record = newPartFile();
  if (!record) return std::unexpected(record.error());
  if (Status w =
          writeAll(record->file.fd(), fmt::format("{} {} at {}\n", md5Hex, size, slot.offset()));
      !w) {
    return w;
  }
  if (Status closed = record->file.close(record->file.name()); !closed) return closed;
  const std::string part = partName(partNumber);
  const std::string digest = digestName(partNumber);
  std::lock_guard lock(objectKeyLock(path_ + "/" + part));
  if (Status moved = record->file.renameTo(dir_.get(), digest, path_ + "/" + digest); !moved) {
    return moved;
  }
  // A part file of this number sent before is no longer the part.
  ::unlinkat(dir_.get(), part.c_str(), 0);
  return {};
}

// A lock on the whole file waits until every slot writer has let go. Returns none when there is no
// assembly file or when it was renamed away during the wait.
Result<std::optional<AssemblyLock>> UploadStaging::lockAssembly() const {
  struct stat st {};
  auto assembly = openAssembly(dir_.get(), st);
  if (!assembly) return std::unexpected(assembly.error());
  if (!*assembly) return std::optional<AssemblyLock>();
  AssemblyLock held;
  held.file_ = std::move(**assembly);
  held.inode_ = static_cast<uint64_t>(st.st_ino);
  if (Status locked = lockRange(held.fd(), 0, 0); !locked) return std::unexpected(locked.error());
  if (!stillAssembly(dir_.get(), st)) return std::optional<AssemblyLock>();
  return std::optional<AssemblyLock>(std::move(held));
}

// Wraps the named assembly entry so that a completion can rename it into place in the same way as
// a freshly written temporary file.
Result<TempFile> UploadStaging::assemblyEntry() const {
  UniqueFd dir(::fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return failErrno("dup");
  UniqueFd file(::openat(dir_.get(), kAssemblyName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return failErrno("open " + path_ + "/" + kAssemblyName);
  return TempFile::borrow(std::move(dir), kAssemblyName, std::move(file));
}

// After the rename the upload id no longer opens, and the slow removal runs on a detached thread
// that takes over stagingDir_. If the rename fails, the directory is removed in place instead,
// before returning. Retired directories left behind are picked up by removeRetiredStaging.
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
