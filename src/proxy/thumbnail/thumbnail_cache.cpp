/*
 * Keeps finished thumbnail JPEGs as files in one directory, with an in-memory map from file name
 * to size and last use, plus their total. On the first find or store, under the mutex, readyLocked
 * opens or creates the directory, removes leftover temporary files, counts the existing thumbnails
 * and evicts. find reads a file outside the lock, drops it when it is not a whole JPEG, and
 * otherwise marks it used. store writes a temporary file, renames it into place, records it and
 * evicts least recently used entries down to 90% of the bound.
 */
#include "proxy/thumbnail/thumbnail_cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/settings.h"
#include "core/storage/temp_file.h"

namespace varnoke::proxy {
namespace {

constexpr mode_t kCacheDirMode = 0700;
constexpr mode_t kCacheFileMode = 0600;
// Eviction goes this far below the bound, so that it runs now and then rather than on every
// thumbnail kept once the cache is full.
constexpr uint64_t kCacheEvictToPercent = 90;

// Uses wall-clock time so that it compares with file modification times, which give the last use
// of thumbnails found on disk at startup.
int64_t cacheNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t nanosOf(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Thumbnail files are named by numbers only: "<hex>-<hex>-...-w<width>.jpg".
bool isCacheFileName(std::string_view name) {
  // Only the ending and a name that is not hidden are checked; ".jpg" alone is refused by the
  // length test.
  return name.size() > 4 && name.ends_with(".jpg") && name.find('/') == std::string_view::npos &&
         name.front() != '.';
}

// A whole JPEG file begins with SOI and ends with EOI; a file cut short does not.
bool looksWhole(std::span<const uint8_t> jpeg) {
  return jpeg.size() >= 4 && jpeg[0] == 0xff && jpeg[1] == 0xd8 && jpeg[jpeg.size() - 2] == 0xff &&
         jpeg[jpeg.size() - 1] == 0xd9;
}

// The whole of the regular file `name` in `dir`, at most `limit` bytes; nothing when it cannot
// be read whole.
std::optional<std::vector<uint8_t>> readCacheFile(int dir, const std::string& name,
                                                  uint64_t limit) {
  // O_NOFOLLOW refuses a symlink under the thumbnail's name, and fstat on the opened descriptor
  // checks the very file that is read.
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    // A read interrupted by a signal is retried; a 0 return, as from a file shortened since fstat,
    // means it cannot be read whole.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  // Its time of last use, so that the order of use outlives a restart.
  ::futimens(fd.get(), nullptr);
  return bytes;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), nanosOf(st.st_mtim), nanosOf(st.st_ctim)};
}

ThumbnailCache::ThumbnailCache(std::string path, uint64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {}

std::string ThumbnailCache::nameFor(const FileIdentity& file, int width) {
  // Five 64-bit numbers take at most 16 hex digits each, so the name stays far below 160
  // characters; a negative n from snprintf gives an empty name.
  char name[160];
  const int n = std::snprintf(
      name, sizeof name, "%llx-%llx-%llx-%llx-%llx-w%d.jpg",
      static_cast<unsigned long long>(file.device), static_cast<unsigned long long>(file.inode),
      static_cast<unsigned long long>(file.size), static_cast<unsigned long long>(file.modifiedNs),
      static_cast<unsigned long long>(file.changedNs), width);
  return std::string(name, static_cast<size_t>(std::max(n, 0)));
}

bool ThumbnailCache::readyLocked() {
  if (opened_) return dir_.valid();
  // Set before any step can fail, so a directory that cannot be opened is tried only once, and
  // later calls just report dir_.valid().
  opened_ = true;
  if (::mkdir(path_.c_str(), kCacheDirMode) != 0 && errno != EEXIST) return false;
  dir_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_) return false;
  // The listing gets its own duplicate descriptor, which closedir closes, leaving dir_ open for
  // the cache's life.
  DIR* listing = ::fdopendir(::dup(dir_.get()));
  if (listing == nullptr) {
    dir_ = UniqueFd();
    return false;
  }
  while (const dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (isTempFileName(name)) {
      // A thumbnail being written when the service stopped.
      ::unlinkat(dir_.get(), name.c_str(), 0);
      continue;
    }
    if (!isCacheFileName(name)) continue;
    struct stat st {};
    if (::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    const auto bytes = static_cast<uint64_t>(st.st_size);
    entries_[name] = Entry{bytes, nanosOf(st.st_mtim)};
    total_ += bytes;
  }
  ::closedir(listing);
  // Thumbnails found on disk may already exceed the bound, for example after the bound was
  // lowered; no name is kept from eviction here.
  evictLocked({});
  return true;
}

std::optional<std::vector<uint8_t>> ThumbnailCache::find(const FileIdentity& file, int width) {
  const std::string name = nameFor(file, width);
  int dir = -1;
  {
    std::lock_guard lock(mutex_);
    if (!readyLocked() || !entries_.contains(name)) return std::nullopt;
    // The descriptor is copied so the file can be read without holding the mutex, which would
    // block every other thread during slow disk reads.
    dir = dir_.get();  // open for the life of the cache
  }
  auto jpeg = readCacheFile(dir, name, kMaxCachedThumbnailBytes);
  std::lock_guard lock(mutex_);
  if (!jpeg || !looksWhole(*jpeg)) {
    // Damaged or gone: made again on this request and kept anew.
    ::unlinkat(dir, name.c_str(), 0);
    forgetLocked(name);
    return std::nullopt;
  }
  // The entry may have been forgotten by another thread while the lock was released, hence the
  // lookup.
  if (auto it = entries_.find(name); it != entries_.end()) it->second.lastUseNs = cacheNowNs();
  return jpeg;
}

void ThumbnailCache::store(const FileIdentity& file, int width, std::span<const uint8_t> jpeg) {
  // A thumbnail larger than the whole bound is refused here, so the one just stored, which
  // evictLocked spares, never exceeds the bound by itself.
  if (jpeg.size() > kMaxCachedThumbnailBytes || jpeg.size() > maxBytes_ || !looksWhole(jpeg)) {
    return;
  }
  const std::string name = nameFor(file, width);
  UniqueFd dir;
  {
    std::lock_guard lock(mutex_);
    if (!readyLocked() || entries_.contains(name)) return;
    // TempFile takes ownership of this duplicate; dirFd stays usable for the rename for as long as
    // temp lives.
    dir = UniqueFd(::dup(dir_.get()));
  }
  if (!dir) return;
  const int dirFd = dir.get();
  auto temp = TempFile::create(std::move(dir), kCacheFileMode);
  if (!temp) return;
  if (!writeAll(temp->fd(),
                std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()))) {
    return;  // the temporary file goes with `temp`
  }
  if (!temp->close(name) || !temp->renameTo(dirFd, name, name)) return;
  std::lock_guard lock(mutex_);
  // Another thread may have stored the same name meanwhile; only the first entry adds to the
  // total.
  auto [it, added] = entries_.try_emplace(name, Entry{jpeg.size(), cacheNowNs()});
  if (added) total_ += jpeg.size();
  evictLocked(name);
}

uint64_t ThumbnailCache::totalBytes() {
  std::lock_guard lock(mutex_);
  return total_;
}

void ThumbnailCache::forgetLocked(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  total_ -= it->second.bytes;
  entries_.erase(it);
}

void ThumbnailCache::evictLocked(const std::string& keep) {
  if (total_ <= maxBytes_) return;
  std::vector<std::pair<int64_t, std::string>> byAge;
  byAge.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) {
    if (name != keep) byAge.emplace_back(entry.lastUseNs, name);
  }
  std::sort(byAge.begin(), byAge.end());
  // Dividing first avoids overflow for large bounds but rounds down: a 150-byte bound gives 1 * 90
  // = 90. With a 100 MiB bound and 101 MiB kept, the oldest go until at most 90 MiB remain.
  const uint64_t target = maxBytes_ / 100 * kCacheEvictToPercent;
  for (const auto& [lastUse, name] : byAge) {
    if (total_ <= target) break;
    ::unlinkat(dir_.get(), name.c_str(), 0);
    forgetLocked(name);
  }
}

ThumbnailCache* thumbnailCache() {
  // Settings are read once, on the first call and thread-safely as a function-local static; a
  // bound of 0 disables the cache for the process's life.
  static ThumbnailCache* cache = [] {
    const uint64_t bytes = settings().thumbnailCacheBytes;
    return bytes == 0 ? nullptr : new ThumbnailCache(settings().configDir + "/thumbnails", bytes);
  }();
  return cache;
}

}  // namespace varnoke::proxy
