// The bucket actions of the panel API: list, create, delete, and new keys. A bucket is a row
// of `buckets` (name, owner, key pair) plus a directory of that name under the owner's
// storage root; unlike the S3 side, the panel gives every bucket it creates a key pair.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "core/config.h"
#include "core/database/schema.h"
#include "core/shared_names.h"
#include "core/storage/remove_tree.h"
#include "core/storage/storage_layout.h"
#include "core/storage/user_root.h"
#include "http/reply_forms.h"
#include "panel/api_handlers.h"
#include "panel/api_records.h"
#include "panel/sessions.h"

namespace varnoke::panel {
namespace {

constexpr std::string_view kRootUser = "root";
constexpr mode_t kBucketDirMode = 0700;

bool ownsBucket(std::string_view name, const std::string& user) {
  return bucketOwner(name) == user;
}

}  // namespace

void handleListBucketsJSON(http::ResponseWriter& response, const std::string& user,
                           const std::string& sessionBucket) {
  std::string sql = "SELECT name, created_at, access_key, secret_key FROM buckets WHERE owner = ?";
  std::vector<Database::Value> params{std::string_view(user)};
  if (!sessionBucket.empty()) {
    sql += " AND name = ?";
    params.emplace_back(std::string_view(sessionBucket));
  }
  nlohmann::json list;  // null until the first entry: an empty list is sent as null
  Status queried = db().query(sql, params, [&](const Database::Row& row) {
    list.push_back({{"access_key", row.str(2)},
                    {"created_at", apiTime(row.text(1))},
                    {"name", row.str(0)},
                    {"secret_key", row.str(3)}});
    return true;
  });
  if (!queried) return http::sendJSON(response, "error", queried.error().message, nullptr);
  http::sendJSON(response, "success", "OK", list);
}

void handleCreateGUI(http::Request& request, http::ResponseWriter& response,
                     const std::string& user) {
  const std::string name = request.query.get("name");
  if (name.empty()) return http::sendJSON(response, "error", "Name required", nullptr);
  // A name the storage layout refuses could get a row but never a directory.
  if (!bucketPath(getStoragePath(user), name)) {
    return http::sendJSON(response, "error", "Invalid bucket name", nullptr);
  }
  if (user != kRootUser && !isCreateBucketAllowed()) {
    return http::sendJSON(response, "error", "Bucket creation is restricted by administrator",
                          nullptr);
  }
  // Another user's remote account of this name would stand in front of the bucket.
  auto heldByAccount = isBucketNameHeldByAnotherUsersAccount(name, user);
  if (!heldByAccount) {
    return http::sendJSON(response, "error", heldByAccount.error().message, nullptr);
  }
  if (*heldByAccount) return http::sendJSON(response, "error", "Bucket already exists", nullptr);
  auto keys = generateBucketKeys();
  if (!keys) return http::sendJSON(response, "error", keys.error().message, nullptr);

  Result<int64_t> inserted = db().exec(
      "INSERT OR IGNORE INTO buckets (name, owner, access_key, secret_key) VALUES (?, ?, ?, ?)",
      {std::string_view(name), std::string_view(user), std::string_view(keys->accessKey),
       std::string_view(keys->secretKey)});
  if (!inserted) return http::sendJSON(response, "error", inserted.error().message, nullptr);
  // The row that was there keeps its owner and keys: the pair just made belongs to nothing,
  // so handing it out would only mislead.
  if (*inserted == 0) {
    const bool own = ownsBucket(name, user);
    return http::sendJSON(response, "error",
                          own ? "Bucket already exists. It is yours: renew its keys "
                                "(bucket/keys) to get a new key pair."
                              : "Bucket already exists",
                          nullptr);
  }

  // Made after the row, so a refused name leaves no stray directory; the first upload makes
  // it again if this fails.
  if (auto root = UserRoot::open(user, true, kApiLogTag)) {
    (void)::mkdirat(root->fd(), name.c_str(), kBucketDirMode);
  }
  http::sendJSON(response, "success", "Created", keyPairJson(*keys));
}

void handleDeleteBucketGUI(http::Request& request, http::ResponseWriter& response,
                           const std::string& user) {
  const std::string name = request.query.get("name");
  if (name.empty()) return http::sendJSON(response, "error", "Name required", nullptr);
  if (!ownsBucket(name, user)) {
    return http::sendJSON(response, "error", "Unauthorized or bucket not found", nullptr);
  }
  if (auto st = db().exec("DELETE FROM buckets WHERE name = ?", {std::string_view(name)}); !st) {
    return http::sendJSON(response, "error", st.error().message, nullptr);
  }
  if (auto st = db().exec("DELETE FROM objects WHERE bucket = ?", {std::string_view(name)}); !st) {
    return http::sendJSON(response, "error", st.error().message, nullptr);
  }
  // Removed through descriptors: a link planted in the bucket cannot lead the removal out.
  if (bucketPath(getStoragePath(user), name)) {
    if (auto root = UserRoot::open(user, false, kApiLogTag)) {
      (void)removeTreeAt(root->fd(), name);
    }
  }
  http::sendJSON(response, "success", "Bucket deleted", nullptr);
}

void handleSetBucketKeysGUI(http::Request& request, http::ResponseWriter& response,
                            const std::string& user) {
  const std::string name = request.query.get("name");
  if (name.empty()) return http::sendJSON(response, "error", "Name required", nullptr);
  auto keys = generateBucketKeys();
  if (!keys) return http::sendJSON(response, "error", keys.error().message, nullptr);
  if (!ownsBucket(name, user)) {
    return http::sendJSON(response, "error", "Unauthorized or bucket not found", nullptr);
  }
  Result<int64_t> updated =
      db().exec("UPDATE buckets SET access_key = ?, secret_key = ? WHERE name = ?",
                {std::string_view(keys->accessKey), std::string_view(keys->secretKey),
                 std::string_view(name)});
  if (!updated) return http::sendJSON(response, "error", updated.error().message, nullptr);
  // Logins made with the old pair end now. The browser that renewed the keys stays signed in:
  // its cookie is rewritten for the new pair.
  SessionValues session = getSession(request);
  if (session.bucket == name && session.user == user) {
    session.accessKey = keys->accessKey;
    saveSession(response, session);
  }
  http::sendJSON(response, "success", "Keys updated", keyPairJson(*keys));
}

}  // namespace varnoke::panel
