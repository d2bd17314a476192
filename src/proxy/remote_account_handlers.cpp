#include "proxy/remote_account_handlers.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/civil_time.h"
#include "http/form_values.h"
#include "http/reply_forms.h"
#include "proxy/proxy_store.h"
#include "proxy/remote/remote_accounts.h"
#include "store/store.h"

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
  auto accounts = proxyStore().accounts().ownedBy(owner);
  if (!accounts) return http::sendJSON(response, "error", accounts.error().message, nullptr);
  for (const AccountRow& row : *accounts) {
    entries.push_back({{"name", row.name},
                       {"bucket", row.bucket.value_or("")},
                       {"endpoint", row.endpoint.value_or("")},
                       {"access_key", row.accessKey.value_or("")},
                       {"secret_key", row.secretKey.value_or("")},
                       {"token", row.token.value_or("")},
                       {"created_at", createdAtText(row.createdAt.value_or(""))}});
  }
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
  auto heldByBucket = isAccountNameHeldByAnotherUsersBucket(proxyStore(), name, owner);
  if (!heldByBucket) {
    return http::sendJSON(response, "error", heldByBucket.error().message, nullptr);
  }
  if (*heldByBucket || accountFileExists(name)) {
    return http::sendJSON(response, "error", kNameTakenMessage, nullptr);
  }
  // A new name is stored; the owner's own account is replaced whole; another owner's is left
  // alone, which is the refusal.
  AccountRow row{name, owner, bucket, accessKey, secretKey, endpoint, token, std::nullopt};
  auto changed = proxyStore().accounts().save(row);
  if (!changed) return http::sendJSON(response, "error", changed.error().message, nullptr);
  if (!*changed) return http::sendJSON(response, "error", kNameTakenMessage, nullptr);
  http::sendJSON(response, "success", "Account added/updated", nullptr);
}

void handleDeleteRemoteAccount(http::ResponseWriter& response, http::Request& request,
                               const std::string& owner) {
  const std::string name = request.query.get("name");
  auto deleted = proxyStore().accounts().remove(name, owner);
  if (!deleted) return http::sendJSON(response, "error", deleted.error().message, nullptr);
  http::sendJSON(response, "success", "Account deleted", nullptr);
}

}  // namespace varnoke::proxy
