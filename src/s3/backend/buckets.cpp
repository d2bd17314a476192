// Bucket operations of the backend: a bucket is a row of `buckets` naming it and its owner
// plus a directory of that name under the owner's storage root. Creation and deletion are
// announced to the hosting panel. Versioning is not supported: reads say it was never
// enabled, writes answer NotImplemented.
#include <string>
#include <string_view>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "core/civil_time.h"
#include "core/config.h"
#include "core/log.h"
#include "core/notify.h"
#include "core/storage/storage_layout.h"
#include "s3/backend/object_store.h"
#include "s3/backend/s3_backend.h"
#include "store/bucket_removal.h"
#include "store/shared_names.h"
#include "store/store.h"

namespace varnoke::s3 {
namespace {

// The cloud emoji U+2601 with the variation selector U+FE0F, in UTF-8.
constexpr std::string_view kCloud = "\xE2\x98\x81\xEF\xB8\x8F";
constexpr std::string_view kNotifyKind = "login_s3";
constexpr std::string_view kRootUser = "root";
constexpr std::string_view kLocation = "us-east-1";
constexpr mode_t kBucketDirMode = 0700;

void notifyBucketEvent(std::string_view event, std::string_view bucket, std::string_view user) {
  sendInternalNotification(
      std::string(user),
      fmt::format("{} *{}*\nBucket: `{}`\nOwner: `{}`", kCloud, event, bucket, user),
      std::string(kNotifyKind));
}

}  // namespace

S3Result<ListBucketsResult> S3Backend::ListBuckets(const S3Caller& caller) {
  logf("[S3] ListBuckets request");
  const std::string& user = caller.user;
  logf("[S3] ListBuckets for user: {}", user);

  ListBucketsResult result{user, user, {}};
  auto owned = store_.buckets().ownedBy(user);
  if (!owned) return std::unexpected(internalError(owned.error()));
  for (const BucketRow& row : *owned) {
    BucketEntry entry;
    entry.name = row.name;
    if (row.createdAt) entry.creationDate = parseDbTimestamp(*row.createdAt).value_or(0);
    result.buckets.push_back(std::move(entry));
  }
  return result;
}

std::string S3Backend::GetLocation(const S3Caller& /*caller*/, std::string_view /*bucket*/) {
  return std::string(kLocation);
}

S3Status S3Backend::CreateBucket(const S3Caller& caller, std::string_view bucket) {
  const std::string& user = caller.user;
  if (user != kRootUser && !isCreateBucketAllowed()) return s3Fail(S3Code::AccessDenied);

  // A name the storage layout refuses (".tmp" is the multipart staging directory) could get
  // a row but never a directory or an object: refuse it outright.
  if (!bucketPath(getStoragePath(user), bucket)) return s3Fail(S3Code::InvalidBucketName);

  // The public routes would put another user's remote account of this name in front of the
  // bucket: the name is taken.
  auto heldByAccount = isBucketNameHeldByAnotherUsersAccount(store_, bucket, user);
  if (!heldByAccount) return std::unexpected(internalError(heldByAccount.error()));
  if (*heldByAccount) return s3Fail(S3Code::BucketAlreadyExists);

  // Bucket names are unique over all users. Inserting first and then reading the owner back
  // decides ownership in one place even when two users create the same name at once.
  Result<bool> inserted = store_.buckets().create(bucket, user);
  if (!inserted) return std::unexpected(internalError(inserted.error()));
  if (!*inserted) {
    auto owner = store_.buckets().ownerOf(bucket);
    if (!owner) return std::unexpected(internalError(owner.error()));
    if (!*owner || **owner != user) return s3Fail(S3Code::BucketAlreadyExists);
  }

  // The first object write creates the directory again if this fails.
  if (auto root = openUserRoot(user, true)) {
    (void)::mkdirat(root->fd(), std::string(bucket).c_str(), kBucketDirMode);
  }

  notifyBucketEvent("S3 Bucket Created", bucket, user);
  return {};
}

S3Status S3Backend::DeleteBucket(const S3Caller& caller, std::string_view bucket) {
  const std::string& user = caller.user;

  // Nothing is deleted (and nothing announced) for a name without a row or of another user.
  auto owner = store_.buckets().ownerOf(bucket);
  if (!owner) return std::unexpected(internalError(owner.error()));
  if (!*owner) return s3Fail(S3Code::NoSuchBucket);
  if (**owner != user) return s3Fail(S3Code::AccessDenied);

  // Only the user's own object rows keep a bucket; an unreadable count counts as empty.
  auto count = store_.objects().countOwned(bucket, user);
  if (count && *count > 0) return s3Fail(S3Code::BucketNotEmpty);

  // Files without rows (proxy uploads) go with the directory; a directory that cannot be
  // removed is not the client's concern.
  Result<bool> removed = removeBucket(store_, bucket, user, "[S3]");
  if (!removed) return std::unexpected(internalError(removed.error()));
  // Deleted meanwhile by a concurrent request, which announced it.
  if (!*removed) return s3Fail(S3Code::NoSuchBucket);

  notifyBucketEvent("S3 Bucket Deleted", bucket, user);
  return {};
}

std::string S3Backend::GetBucketVersioning(const S3Caller& /*caller*/,
                                           std::string_view /*bucket*/) {
  return {};
}

S3Status S3Backend::SetBucketVersioning(const S3Caller& /*caller*/, std::string_view /*bucket*/,
                                        std::string_view /*status*/) {
  return s3Fail(S3Code::NotImplemented);
}

S3Status S3Backend::ListObjectVersions(const S3Caller& /*caller*/, std::string_view /*bucket*/) {
  return s3Fail(S3Code::NotImplemented);
}

}  // namespace varnoke::s3
