// Single-object operations of the backend: read, write, copy and delete one object of the
// request user. Writes go through ObjectWrite (temporary file, then rename and row under the
// object's lock); the entity tag is the MD5 of the content.
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/civil_time.h"
#include "core/config.h"
#include "core/notify.h"
#include "core/storage/file_copy.h"
#include "core/storage/object_key_lock.h"
#include "core/storage/open_beneath.h"
#include "core/storage/temp_file.h"
#include "s3/backend/missing_etag.h"
#include "s3/backend/object_store.h"
#include "s3/backend/s3_backend.h"
#include "store/object_write.h"
#include "store/store.h"

namespace varnoke::s3 {
namespace {

constexpr std::string_view kObjectNotifyKind = "login_s3";

void notifyUploaded(const std::string& user, std::string_view bucket, std::string_view key,
                    uint64_t size) {
  sendInternalNotification(
      user,
      fmt::format("\u2601\ufe0f *S3 File Uploaded*\nBucket: `{}`\nKey: `{}`\nSize: `{}` bytes\n"
                  "Owner: `{}`",
                  bucket, key, size, user),
      std::string(kObjectNotifyKind));
}

void notifyDeleted(const std::string& user, std::string_view bucket, std::string_view key) {
  sendInternalNotification(
      user,
      fmt::format("\u2601\ufe0f *S3 File Deleted*\nBucket: `{}`\nKey: `{}`\nOwner: `{}`", bucket,
                  key, user),
      std::string(kObjectNotifyKind));
}

S3Error nonEmptyFolder(std::string_view key) {
  return s3Error(S3Code::InvalidArgument,
                 fmt::format("A folder object (a key ending in \"/\") must be empty: {}", key));
}

// Reads the body of a folder marker, which must be empty, and runs its end checks.
S3Status readEmptyBody(ObjectBody& body, std::string_view key) {
  if (auto spooled = body.takeSpooledContent()) {
    if (spooled->size != 0) return std::unexpected(nonEmptyFolder(key));
  } else {
    char byte;
    auto n = body.read(&byte, 1);
    if (!n) return std::unexpected(n.error());
    if (*n != 0) return std::unexpected(nonEmptyFolder(key));
  }
  return body.finish();
}

// An open, empty file: the content a folder marker is served with.
UniqueFd emptyContent() { return UniqueFd(::memfd_create("folder-marker", MFD_CLOEXEC)); }

// The row's metadata column: NULL when there is none.
std::optional<std::string_view> storedOrNull(const std::string& stored) {
  if (stored.empty()) return std::nullopt;
  return stored;
}

// The metadata a copy gives its destination: the source's, or the request's own with
// x-amz-metadata-directive REPLACE.
S3Result<ObjectMetadata> copyMetadata(const http::Headers& headers, const GetObjectResult& source) {
  auto directive = parseMetadataDirective(headers.get("x-amz-metadata-directive"));
  if (!directive) return std::unexpected(directive.error());
  if (*directive == MetadataDirective::Copy) return source.metadata;
  return metadataFromRequest(headers);
}

// A copy of an object onto itself: only its metadata and modification time change, under the
// object's lock so that no write of the key interleaves. NoSuchKey when the row went meanwhile.
S3Status replaceMetadata(Store& store, const UserRoot& root, std::string_view bucket,
                         std::string_view key, const std::string& stored) {
  std::optional<ObjectLocation> loc = locateObject(root.path(), bucket, key);
  if (!loc) return s3Fail(S3Code::NoSuchKey);
  std::lock_guard lock(objectKeyLock(loc->path));
  std::optional<std::string_view> metadata;
  if (!stored.empty()) metadata = stored;
  auto changed = store.objects().setMetadata(bucket, key, root.user(), metadata);
  if (!changed) return std::unexpected(internalError(changed.error()));
  if (!*changed) return s3Fail(S3Code::NoSuchKey);
  return {};
}

}  // namespace

S3Result<GetObjectResult> S3Backend::GetObject(const S3Caller& caller, std::string_view bucket,
                                               std::string_view key, std::string_view versionId) {
  (void)versionId;  // no versions are kept
  const std::string& user = caller.user;
  if (user.empty()) return s3Fail(S3Code::NoSuchKey);
  std::optional<ObjectLocation> loc = locateObject(getStoragePath(user), bucket, key);
  if (!loc) return s3Fail(S3Code::NoSuchKey);

  GetObjectResult result;
  // The file and the row are taken together under the object's lock, so a concurrent write
  // cannot pair its new file with the old row (or the reverse).
  std::lock_guard lock(objectKeyLock(loc->path));
  struct stat st {};
  if (loc->folder) {
    auto root = openUserRoot(user, false);
    if (!root) return s3Fail(S3Code::NoSuchKey);
    auto parent = openDirBeneath(root->storage(), loc->parentRel, false);
    if (!parent) return s3Fail(S3Code::NoSuchKey);
    if (::fstatat(parent->get(), loc->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return s3Fail(S3Code::NoSuchKey);
    }
    result.file = emptyContent();
    if (!result.file) return std::unexpected(internalError(failErrno("memfd_create").error()));
  } else {
    auto file = openUserFileForRead(user, loc->rel());
    if (!file) return s3Fail(S3Code::NoSuchKey);
    result.file = std::move(*file);
    if (::fstat(result.file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return s3Fail(S3Code::NoSuchKey);
    }
    result.size = static_cast<uint64_t>(st.st_size);
  }

  auto row = store_.objects().findOwnedInStandingBucket(bucket, key, user);
  if (!row) return std::unexpected(internalError(row.error()));
  if (!*row) return s3Fail(S3Code::NoSuchKey);
  result.etag = (*row)->etag.value_or("");
  const bool etagMissing = !(*row)->etag.has_value();  // the panel's uploads store no tag
  if (auto t = (*row)->lastModified) result.lastModified = parseDbTimestamp(*t).value_or(0);
  result.metadata = decodeMetadata((*row)->metadata.value_or(""));
  if (etagMissing && !loc->folder) {
    result.etag = fillMissingEtag(store_, result.file.get(), bucket, key, user);
  }
  return result;
}

S3Result<std::string> S3Backend::PutObject(const S3Caller& caller, std::string_view bucket,
                                           std::string_view key, const http::Headers& headers,
                                           ObjectBody& body) {
  const std::string& user = caller.user;
  if (user.empty() || bucketOwner(caller, bucket) != user) return s3Fail(S3Code::AccessDenied);
  auto metadata = metadataFromRequest(headers);
  if (!metadata) return std::unexpected(metadata.error());
  const std::string stored = encodeMetadata(*metadata);

  // A root that cannot be opened or made is a file that cannot be created.
  auto root = openUserRoot(user, true);
  if (!root) return std::unexpected(internalError(root.error()));

  if (isFolderKey(key)) {
    if (auto st = readEmptyBody(body, key); !st) return std::unexpected(st.error());
    if (auto st = putFolderMarker(store_, *root, bucket, key,
                                  {0, kObjectContentType, kEmptyContentEtag, storedOrNull(stored)});
        !st) {
      return std::unexpected(objectWriteFailure(st.error()));
    }
    notifyUploaded(user, bucket, key, 0);
    return std::string(kEmptyContentEtag);
  }

  auto write = ObjectWrite::begin(store_, *root, bucket, key);
  if (!write) return std::unexpected(objectWriteFailure(write.error()));

  uint64_t size = 0;
  std::string etag;
  if (auto spooled = body.takeSpooledContent()) {
    if (auto st = body.finish(); !st) return std::unexpected(st.error());
    size = spooled->size;
    etag = spooled->md5Hex;
    if (auto st = write->adopt(std::move(spooled->file), spooled->size); !st) {
      return std::unexpected(internalError(st.error()));
    }
  } else {
    auto written = writeBodyToFile(body, write->fd());
    if (!written) return std::unexpected(written.error());
    size = written->size;
    etag = std::move(written->md5Hex);
  }

  if (auto st = write->commit(
          ObjectRow{static_cast<int64_t>(size), kObjectContentType, etag, storedOrNull(stored)});
      !st) {
    return std::unexpected(objectWriteFailure(st.error()));
  }
  notifyUploaded(user, bucket, key, size);
  return etag;
}

S3Result<std::string> S3Backend::CopyObject(const S3Caller& caller, const http::Headers& headers,
                                            std::string_view srcBucket, std::string_view srcKey,
                                            GetObjectResult& source, std::string_view dstBucket,
                                            std::string_view dstKey) {
  const std::string& user = caller.user;
  if (user.empty() || bucketOwner(caller, dstBucket) != user) {
    return s3Fail(S3Code::AccessDenied);
  }
  auto metadata = copyMetadata(headers, source);
  if (!metadata) return std::unexpected(metadata.error());
  const std::string stored = encodeMetadata(*metadata);
  auto root = openUserRoot(user, true);
  if (!root) return std::unexpected(internalError(root.error()));

  if (srcBucket == dstBucket && srcKey == dstKey) {
    if (auto st = replaceMetadata(store_, *root, dstBucket, dstKey, stored); !st) {
      return std::unexpected(st.error());
    }
    return std::string();
  }

  if (isFolderKey(dstKey)) {
    if (source.size != 0) return std::unexpected(nonEmptyFolder(dstKey));
    if (auto st = putFolderMarker(store_, *root, dstBucket, dstKey,
                                  {0, kObjectContentType, source.etag, storedOrNull(stored)});
        !st) {
      return std::unexpected(objectWriteFailure(st.error()));
    }
    return std::string();
  }

  auto write = ObjectWrite::begin(store_, *root, dstBucket, dstKey);
  if (!write) return std::unexpected(objectWriteFailure(write.error()));
  if (Status copied = copyFileContent(source.file.get(), write->fd(), source.size); !copied) {
    return std::unexpected(internalError(copied.error()));
  }
  const ObjectRow row{static_cast<int64_t>(source.size), kObjectContentType, source.etag,
                      storedOrNull(stored)};
  if (auto st = write->commit(row); !st) return std::unexpected(objectWriteFailure(st.error()));
  return std::string();
}

S3Status S3Backend::DeleteObject(const S3Caller& caller, std::string_view bucket,
                                 std::string_view key, std::string_view versionId) {
  (void)versionId;
  const std::string& user = caller.user;
  // A root that cannot be opened holds nothing to remove; the row goes all the same.
  std::optional<UserRoot> root;
  if (!user.empty()) {
    if (auto opened = openUserRoot(user, false)) root = std::move(*opened);
  }
  removeObject(store_, root ? &*root : nullptr, bucket, key, user);
  notifyDeleted(user, bucket, key);
  return {};
}

}  // namespace varnoke::s3
