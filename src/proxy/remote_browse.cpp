#include "proxy/remote_browse.h"

#include <nlohmann/json.hpp>

#include "http/reply_forms.h"
#include "proxy/remote_accounts.h"
#include "proxy/remote_time.h"
#include "proxy/s3_client.h"

namespace varnoke::proxy {

void handleProxyListObjects(http::ResponseWriter& response, http::Request& request,
                            const std::string& owner) {
  const std::string account = request.query.get("account");
  const std::string prefix = request.query.get("prefix");
  std::optional<S3Config> config = findOwnedAccount(account, owner);
  if (!config) return http::sendJSON(response, "error", "Account not found", nullptr);
  auto client = S3Client::make(*config);
  if (!client) {
    return http::sendJSON(response, "error", "S3 List Error: " + client.error().message, nullptr);
  }
  auto page = client->ListObjectsV2(config->Bucket, prefix);
  if (!page) {
    return http::sendJSON(response, "error", "S3 List Error: " + page.error().text(), nullptr);
  }
  nlohmann::json entries = nlohmann::json::array();
  for (const RemoteObject& object : page->contents) {
    entries.push_back(
        {{"key", object.key},
         {"size", object.size},
         {"last_modified", rfc3339Utc(object.lastModified).value_or(object.lastModified)}});
  }
  http::sendJSON(response, "success", "OK", entries.empty() ? nlohmann::json() : entries);
}

void handleProxyDelete(http::ResponseWriter& response, http::Request& request,
                       const std::string& owner) {
  const std::string account = request.query.get("account");
  const std::string key = request.query.get("key");
  std::optional<S3Config> config = findOwnedAccount(account, owner);
  if (!config) return http::sendJSON(response, "error", "Account not found", nullptr);
  auto client = S3Client::make(*config);
  if (!client) {
    return http::sendJSON(response, "error", "S3 Delete Error: " + client.error().message, nullptr);
  }
  auto deleted = client->DeleteObject(config->Bucket, key);
  if (!deleted) {
    return http::sendJSON(response, "error", "S3 Delete Error: " + deleted.error().text(), nullptr);
  }
  http::sendJSON(response, "success", "Object deleted", nullptr);
}

}  // namespace varnoke::proxy
