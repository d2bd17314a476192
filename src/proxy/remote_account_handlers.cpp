#include "proxy/remote_account_handlers.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/civil_time.h"
#include "core/database/schema.h"
#include "http/form_values.h"
#include "http/reply_forms.h"
#include "proxy/remote/remote_accounts.h"

namespace varnoke::proxy {
namespace {

// A stored CURRENT_TIMESTAMP as RFC 3339 UTC ("2024-05-01T12:00:00Z"); text the database
// did not write itself is passed on as stored.
std::string createdAtText(std::string_view stored) {
  auto seconds = parseDbTimestamp(stored);
  if (!seconds) return std::string(stored);
  const CivilTime t = civilFromUnixSeconds(*seconds);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.date.year, t.date.month, t.date.day,
                     t.hour, t.minute, t.second);
}

}  // namespace

void handleListRemoteAccounts(http::ResponseWriter& response, const std::string& owner) {
  nlohmann::json entries = nlohmann::json::array();
  Status read = db().query(
      "SELECT name, bucket, endpoint, access_key, secret_key, token, created_at "
      "FROM external_accounts WHERE owner = ?",
      {owner}, [&](const Database::Row& row) {
        entries.push_back({{"name", row.str(0)},
                           {"bucket", row.str(1)},
                           {"endpoint", row.str(2)},
                           {"access_key", row.str(3)},
                           {"secret_key", row.str(4)},
                           {"token", row.str(5)},
                           {"created_at", createdAtText(row.str(6))}});
        return true;
      });
  if (!read) return http::sendJSON(response, "error", read.error().message, nullptr);
  // The pages read "no accounts" from a null list, not from an empty array.
  http::sendJSON(response, "success", "OK", entries.empty() ? nlohmann::json() : entries);
}

void handleAddRemoteAccount(http::ResponseWriter& response, http::Request& request,
                            const std::string& owner) {
  const http::FormValues form = http::readForm(request);
  const std::string name = form.get("name");
  const std::string bucket = form.get("bucket");
  const std::string accessKey = form.get("access_key");
  const std::string secretKey = form.get("secret_key");
  const std::string endpoint = form.get("endpoint");
  const std::string token = form.get("token");
  if (name.empty() || bucket.empty() || accessKey.empty() || secretKey.empty() ||
      endpoint.empty()) {
    return http::sendJSON(response, "error", "All fields except token are required", nullptr);
  }
  // The routes reach accounts and buckets under one name, and a table row stands in front of
  // an account file: a name that would hide another user's bucket or the administrator's
  // account file is taken.
  auto heldByBucket = isAccountNameHeldByAnotherUsersBucket(name, owner);
  if (!heldByBucket) {
    return http::sendJSON(response, "error", heldByBucket.error().message, nullptr);
  }
  if (*heldByBucket || accountFileExists(name)) {
    return http::sendJSON(response, "error", kNameTakenMessage, nullptr);
  }
  // One statement: a new name is inserted; the owner's own row is replaced whole; another
  // owner's row (the WHERE fails) is left alone and nothing changes, which is the refusal.
  auto changed = db().exec(
      "INSERT INTO external_accounts (name, bucket, access_key, secret_key, endpoint, token, "
      "owner) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(name) DO UPDATE SET bucket = excluded.bucket, "
      "access_key = excluded.access_key, secret_key = excluded.secret_key, "
      "endpoint = excluded.endpoint, token = excluded.token, owner = excluded.owner, "
      "created_at = CURRENT_TIMESTAMP "
      "WHERE external_accounts.owner = excluded.owner",
      {name, bucket, accessKey, secretKey, endpoint, token, owner});
  if (!changed) return http::sendJSON(response, "error", changed.error().message, nullptr);
  if (*changed == 0) return http::sendJSON(response, "error", kNameTakenMessage, nullptr);
  http::sendJSON(response, "success", "Account added/updated", nullptr);
}

void handleDeleteRemoteAccount(http::ResponseWriter& response, http::Request& request,
                               const std::string& owner) {
  const std::string name = request.query.get("name");
  auto deleted =
      db().exec("DELETE FROM external_accounts WHERE name = ? AND owner = ?", {name, owner});
  if (!deleted) return http::sendJSON(response, "error", deleted.error().message, nullptr);
  http::sendJSON(response, "success", "Account deleted", nullptr);
}

}  // namespace varnoke::proxy
