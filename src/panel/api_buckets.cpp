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
#include "core/storage/storage_layout.h"
#include "core/storage/user_root.h"
#include "http/reply_forms.h"
#include "panel/api_handlers.h"
#include "panel/api_records.h"
#include "panel/panel_store.h"
#include "panel/sessions.h"
#include "store/bucket_removal.h"
#include "store/shared_names.h"
#include "store/store.h"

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
  auto buckets = panelStore().buckets().ownedBy(user, sessionBucket);
  if (!buckets) return http::sendJSON(response, "error", buckets.error().message, nullptr);
  nlohmann::json list;  // null until the first entry: an empty list is sent as null
  for (const BucketRow& bucket : *buckets) {
    list.push_back({{"access_key", bucket.accessKey},
                    {"created_at", apiTime(bucket.createdAt)},
                    {"name", bucket.name},
                    {"secret_key", bucket.secretKey}});
  }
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
  auto heldByAccount = isBucketNameHeldByAnotherUsersAccount(panelStore(), name, user);
  if (!heldByAccount) {
    return http::sendJSON(response, "error", heldByAccount.error().message, nullptr);
  }
  if (*heldByAccount) return http::sendJSON(response, "error", "Bucket already exists", nullptr);
  auto keys = generateBucketKeys();
  if (!keys) return http::sendJSON(response, "error", keys.error().message, nullptr);

  Result<bool> inserted =
      panelStore().buckets().create(name, user, BucketKeys{keys->accessKey, keys->secretKey});
  if (!inserted) return http::sendJSON(response, "error", inserted.error().message, nullptr);
  // The row that was there keeps its owner and keys: the pair just made belongs to nothing,
  // so handing it out would only mislead.
  if (!*inserted) {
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
  // Its object rows and files go with it, whatever they hold.
  if (auto removed = removeBucket(panelStore(), name, user, kApiLogTag); !removed) {
    return http::sendJSON(response, "error", removed.error().message, nullptr);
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
  Result<bool> updated =
      panelStore().buckets().setKeys(name, BucketKeys{keys->accessKey, keys->secretKey});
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
