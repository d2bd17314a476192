// The buckets table: a bucket is a row naming it, its owner and the key pair that signs for
// it (none for a bucket made through the S3 API), plus a directory of that name under the
// owner's storage root (store/bucket_removal.h removes both). Bucket names are unique over
// all users. Every call fails with the database's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnoke {

class Database;

struct BucketRow {
  std::string name;
  std::string owner;
  std::string accessKey;                 // "" when the bucket has no key pair
  std::string secretKey;                 // "" when the bucket has no key pair
  std::optional<std::string> createdAt;  // "YYYY-MM-DD HH:MM:SS" (UTC) as the database keeps it
};

// A bucket's key pair.
struct BucketKeys {
  std::string accessKey;
  std::string secretKey;
};

// A key pair that can sign (its secret is not empty), with the owner of its bucket.
struct SigningKey {
  std::string owner;
  std::string secretKey;
};

class Buckets {
 public:
  explicit Buckets(Database& database) : database_(database) {}

  // The bucket called exactly `name`; nothing when there is none.
  Result<std::optional<BucketRow>> find(std::string_view name);
  // The owner of the bucket `name`; nothing when there is no such row (or it has no owner).
  Result<std::optional<std::string>> ownerOf(std::string_view name);
  // The row of `name` as a request needs it, in one lookup: its owner ("" when the row names
  // none); nothing when there is no such row.
  Result<std::optional<std::string>> lookup(std::string_view name);
  // The buckets of `owner` in the table's order; only the one named `onlyName` when that is
  // not empty.
  Result<std::vector<BucketRow>> ownedBy(std::string_view owner, std::string_view onlyName = {});
  // Every user that owns a bucket, once each.
  Result<std::vector<std::string>> owners();

  // Makes the row of `name` for `owner` with `keys` (none: a bucket without key pair). False
  // when a row of that name was already there; it stays as it was, whoever owns it.
  Result<bool> create(std::string_view name, std::string_view owner,
                      const std::optional<BucketKeys>& keys = std::nullopt);
  // Gives the bucket `name` a new key pair. False when there is no such row.
  Result<bool> setKeys(std::string_view name, const BucketKeys& keys);

  // The key pair with the access key `accessKey` and a secret that is not empty, with its
  // bucket's owner; nothing when there is none. One lookup for verifying a signature and
  // finding whom the request acts for.
  Result<std::optional<SigningKey>> signingKeyOf(std::string_view accessKey);
  // The bucket whose key pair is exactly (accessKey, secretKey); nothing when none matches.
  Result<std::optional<BucketRow>> findByKeys(std::string_view accessKey,
                                              std::string_view secretKey);
  // Whether `owner`'s bucket `name` still has the access key `accessKey`.
  Result<bool> hasKey(std::string_view name, std::string_view owner, std::string_view accessKey);
  // Whether one of the buckets named `first` or `second` belongs to someone other than `user`.
  Result<bool> heldByAnotherUser(std::string_view first, std::string_view second,
                                 std::string_view user);

 private:
  Database& database_;
};

}  // namespace varnoke
