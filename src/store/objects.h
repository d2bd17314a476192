// The objects table: one row per object (bucket, key, size, type, ETag, time, owner and the
// headers it was stored with, as JSON). The object write (store/object_write.h) puts rows in
// and takes them out together with the files; these are the reads and the changes that touch
// a row alone. Every call fails with the database's text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnoke {

class Database;

// A row as the reads of the table give it.
struct StoredObject {
  int64_t size = 0;
  std::optional<std::string> owner;
  std::optional<std::string> contentType;
  std::optional<std::string> etag;          // nothing: none stored yet (the panel's uploads)
  std::optional<std::string> lastModified;  // "YYYY-MM-DD HH:MM:SS" (UTC)
  std::optional<std::string> metadata;      // the stored headers as JSON; nothing for none
};

// The `objects` row stored with an object; the owner is the storage root's user and
// last_modified the time of the write.
struct ObjectRow {
  // Spelled out so that a row without metadata can still be written as {size, type, tag}.
  ObjectRow(int64_t rowSize, std::string_view rowContentType,
            std::optional<std::string_view> rowEtag,
            std::optional<std::string_view> rowMetadata = std::nullopt)
      : size(rowSize), contentType(rowContentType), etag(rowEtag), metadata(rowMetadata) {}

  int64_t size = 0;
  std::string_view contentType;
  std::optional<std::string_view> etag;  // none: NULL (panel uploads store no tag)
  // The stored upload headers (the S3 side's encoding); none: NULL, the object has none.
  std::optional<std::string_view> metadata;
};

// One row of a listing scan, valid only inside the visitor.
struct ListedObject {
  std::string_view key;
  int64_t size = 0;
  std::optional<std::string_view> contentType;  // only scanMatching reads it
  std::optional<std::string_view> etag;
  std::optional<std::string_view> lastModified;
};
// Receives each row in key order; returning false ends the scan. It must not use the store.
using ObjectVisitor = std::function<bool(const ListedObject&)>;

// Where a scan starts and ends and how many rows it reads.
struct ObjectRange {
  std::string_view from;
  bool inclusive = false;                // from itself is listed
  std::optional<std::string_view> upTo;  // exclusive bound
  int64_t limit = 0;
};

// A page of the panel's listing: keys after `after`, at most `limit`.
struct ObjectPageBounds {
  std::string_view after;
  int64_t limit = 0;
};

class Objects {
 public:
  explicit Objects(Database& database) : database_(database) {}

  // `owner`'s row of bucket/key; nothing when there is none.
  Result<std::optional<StoredObject>> findOwned(std::string_view bucket, std::string_view key,
                                                std::string_view owner);
  // The same, and only while the bucket's own row stands, in one read: an object read that
  // has not looked the bucket up first never serves a row its bucket no longer has.
  Result<std::optional<StoredObject>> findOwnedInStandingBucket(std::string_view bucket,
                                                                std::string_view key,
                                                                std::string_view owner);
  // The row of bucket/key as it stands, whoever owns it; nothing when there is none.
  Result<std::optional<StoredObject>> find(std::string_view bucket, std::string_view key);
  // Whether bucket/key has a row, whoever owns it.
  Result<bool> exists(std::string_view bucket, std::string_view key);
  // The number of `owner`'s rows in `bucket`.
  Result<int64_t> countOwned(std::string_view bucket, std::string_view owner);

  // `owner`'s rows of `bucket` in `range`, in key order (SQLite's BINARY collation: byte
  // order). Reads key, size, ETag and time only, which the listing index holds by itself.
  Status scanRange(std::string_view bucket, std::string_view owner, const ObjectRange& range,
                   const ObjectVisitor& visit);
  // `owner`'s rows of `bucket` whose key is LIKE `pattern` (SQL LIKE, "%" and "_" wildcards,
  // ASCII letters in either case); a `page` of them in key order, else all in the table's
  // order. Reads the content type too.
  Status scanMatching(std::string_view bucket, std::string_view owner, std::string_view pattern,
                      const std::optional<ObjectPageBounds>& page, const ObjectVisitor& visit);

  // Replaces the stored headers of `owner`'s row (nothing: none) and makes its time now.
  // False when there is no such row.
  Result<bool> setMetadata(std::string_view bucket, std::string_view key, std::string_view owner,
                           std::optional<std::string_view> metadata);
  // Writes `row` as `owner`'s row of bucket/key, replacing the one there; its time is now.
  Status put(std::string_view bucket, std::string_view key, const ObjectRow& row,
             std::string_view owner);
  // Puts bucket/key back as `previous` was, time and owner included; nothing: removes it.
  Status restore(std::string_view bucket, std::string_view key,
                 const std::optional<StoredObject>& previous);
  // Removes `owner`'s row of bucket/key, if there is one.
  Status removeOwned(std::string_view bucket, std::string_view key, std::string_view owner);
  // Stores `etag` in `owner`'s row when it has none yet (a row written meanwhile carries its
  // own).
  Status fillMissingEtag(std::string_view bucket, std::string_view key, std::string_view owner,
                         std::string_view etag);

 private:
  Database& database_;
};

}  // namespace varnoke
