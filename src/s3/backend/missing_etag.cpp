/*
 * Computes an object's MD5 entity tag from its file and writes it into the object's row only when
 * that row has none yet. The name-based overload finds the object under the owner's storage root
 * and takes that key's lock. It then opens the file, checks that it is a regular file, and passes
 * the descriptor to the other overload. That overload hashes the file and stores the tag, logging
 * a store failure but still returning the tag. An empty string means no tag could be computed.
 */
#include "s3/backend/missing_etag.h"

#include <cerrno>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/storage/object_key_lock.h"
#include "core/storage/object_location.h"
#include "s3/backend/object_store.h"
#include "store/store.h"

namespace varnoke::s3 {
namespace {

constexpr size_t kReadBytes = 1024 * 1024;

// The MD5 of the whole file, read with pread so the descriptor's offset is left alone.
std::string md5OfFile(int fd) {
  Hasher hasher(DigestKind::Md5);
  auto buf = std::make_unique<char[]>(kReadBytes);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.get(), kReadBytes, at);
    if (n < 0) {
      // An interrupted read is retried at the same offset; any other read error gives up with an
      // empty result.
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) break;
    hasher.update(buf.get(), static_cast<size_t>(n));
    at += n;
  }
  const std::string digest = hasher.finish();
  // An empty digest is passed on as empty rather than hex-encoded, so callers see one failure
  // value.
  return digest.empty() ? std::string() : hexEncode(digest);
}

}  // namespace

std::string fillMissingEtag(Store& store, int fd, std::string_view bucket, std::string_view key,
                            std::string_view owner) {
  std::string etag = md5OfFile(fd);
  if (etag.empty()) return etag;
  // Only a row still without a tag is filled: one written meanwhile carries its own.
  Status stored = store.objects().fillMissingEtag(bucket, key, owner, etag);
  if (!stored) {
    logf("[S3] Could not store the entity tag of {}/{}: {}", bucket, key, stored.error().message);
  }
  return etag;
}

std::string fillMissingEtag(Store& store, std::string_view bucket, std::string_view key,
                            std::string_view owner) {
  std::optional<ObjectLocation> loc = locateObject(getStoragePath(owner), bucket, key);
  // A folder entry has no content to hash, so it gets no tag here.
  if (!loc || loc->folder) return {};
  // Held through the open and the hash so that a write of the same key cannot replace the file in
  // between.
  std::lock_guard lock(objectKeyLock(loc->path));
  auto file = openUserFileForRead(owner, loc->rel());
  if (!file) return {};
  struct stat st {};
  // A failed fstat or any non-regular file yields no tag.
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fillMissingEtag(store, file->get(), bucket, key, owner);
}

}  // namespace varnoke::s3
