// Who signs an S3 request and on whose behalf it acts: the signer lookup for the signature
// checks (a bucket key pair with its secret and owner, else a hosting-panel user's password
// from that user's users file), the refusal of unsigned requests, and the bucket owner
// lookups the operations start with.
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "s3/backend/s3_backend.h"
#include "store/store.h"

namespace varnoke::s3 {
namespace {

// Bucket key pairs issued by the panel have access keys beginning with this.
constexpr std::string_view kBucketKeyPrefix = "s3";

bool isBucketKey(std::string_view accessKey) { return accessKey.starts_with(kBucketKeyPrefix); }

}  // namespace

std::optional<Signer> S3Backend::SecretKey(std::string_view accessKey,
                                           std::string_view /*region*/) {
  if (isBucketKey(accessKey)) {
    // A key pair with an empty secret is no key pair: anyone could sign with that secret. A
    // request with the access key of such a pair is signed with the users file of that name,
    // if at all, and acts for that user.
    auto key = store_.buckets().signingKeyOf(accessKey);
    if (key && *key) {
      logf("[S3] Found secret key for bucket token: {}", accessKey);
      return Signer{std::move((*key)->secretKey), std::move((*key)->owner), true};
    }
  }

  std::optional<UserRow> user = store_.users().find(accessKey);
  if (!user) {
    logf("[S3] User path not found: {}", store_.users().fileOf(accessKey));
    return std::nullopt;
  }
  if (user->password.empty()) {
    logf("[S3] User {} has no password", accessKey);
    return std::nullopt;
  }
  logf("[S3] Found password for user: {}", accessKey);
  return Signer{std::move(user->password), std::string(accessKey), false};
}

bool S3Backend::CustomAuth(std::string_view method, std::string_view path) {
  logf("[S3] CustomAuth request: {} {} (No AWS auth header)", method, path);
  return false;
}

std::string S3Backend::getBucketOwner(std::string_view bucket) {
  auto owner = store_.buckets().ownerOf(bucket);
  if (!owner || !*owner) return {};
  return std::move(**owner);
}

std::string S3Backend::bucketOwner(const S3Caller& caller, std::string_view bucket) {
  if (caller.bucket && caller.bucket->name == bucket) return caller.bucket->owner;
  return getBucketOwner(bucket);
}

S3Result<std::optional<std::string>> S3Backend::lookupBucket(std::string_view bucket) {
  auto found = store_.buckets().lookup(bucket);
  if (!found) return std::unexpected(internalError(found.error()));
  return std::move(*found);
}

}  // namespace varnoke::s3
