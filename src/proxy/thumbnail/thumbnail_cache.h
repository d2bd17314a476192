// Finished thumbnails of local files kept on disk, so that a page of pictures opened again
// costs a file read instead of decoding every picture anew. A thumbnail is found by the
// identity of the file it was made from (device, inode, size, modification and change time)
// and its width: a file written again, in place or replaced, has another identity, so a
// thumbnail is never served for a file that changed since. The files live in one directory of
// the service's own; each is written to a temporary file and renamed into place, so a crash
// leaves no half thumbnail under a thumbnail's name, and one found damaged all the same (a
// power loss before the data reached the disk) is dropped rather than sent. The total size is
// bounded: past it, the thumbnails used longest ago go first.
//
// Thread safety: every member may be called from many threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/c_handles.h"

namespace varnoke::proxy {

// Thumbnails larger than this are not kept (a very wide one costs more to hold than to make).
inline constexpr uint64_t kMaxCachedThumbnailBytes = 2 * 1024 * 1024;

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  // Changes with every write and cannot be set back, unlike the modification time.
  int64_t changedNs = 0;

  static FileIdentity of(const struct stat& st);
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class ThumbnailCache {
 public:
  // A cache in the directory `path` (made, mode 0700, when missing) holding at most
  // `maxBytes`. The directory's thumbnails are counted, and leftover temporary files removed,
  // on first use. A directory that cannot be opened leaves the cache empty and unused.
  ThumbnailCache(std::string path, uint64_t maxBytes);

  // The thumbnail of the file `file` at `width`, when one is kept; it then counts as used now.
  std::optional<std::vector<uint8_t>> find(const FileIdentity& file, int width);

  // Keeps `jpeg` as the thumbnail of `file` at `width` (nothing when it is larger than
  // kMaxCachedThumbnailBytes or cannot be written), then drops the least recently used
  // thumbnails until the total fits the bound again.
  void store(const FileIdentity& file, int width, std::span<const uint8_t> jpeg);

  // The bytes the kept thumbnails take, as counted.
  uint64_t totalBytes();

 private:
  struct Entry {
    uint64_t bytes = 0;
    int64_t lastUseNs = 0;
  };

  static std::string nameFor(const FileIdentity& file, int width);
  // Opens the directory and counts its thumbnails, once; false when it cannot be used.
  bool readyLocked();
  void forgetLocked(const std::string& name);
  void evictLocked(const std::string& keep);

  const std::string path_;
  const uint64_t maxBytes_;
  std::mutex mutex_;
  bool opened_ = false;
  UniqueFd dir_;
  std::map<std::string, Entry> entries_;
  uint64_t total_ = 0;
};

// The process-wide cache under <config dir>/thumbnails, bounded by
// settings().thumbnailCacheBytes (VARNOKE_THUMBNAIL_CACHE_MIB); null when that is 0.
ThumbnailCache* thumbnailCache();

}  // namespace varnoke::proxy
