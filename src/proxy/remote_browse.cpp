/*
 * Panel routes on one of the caller's remote accounts: each finds the account named by the query's
 * `account` for this owner, makes a client for it and answers with a JSON envelope. Listing turns
 * one ListObjectsV2 page into key, size and last-modified entries; deleting removes one key from
 * the account's bucket.
 */
#include "proxy/remote_browse.h"

#include <nlohmann/json.hpp>

#include "http/reply_forms.h"
#include "proxy/proxy_store.h"
#include "proxy/remote/remote_accounts.h"
#include "proxy/remote/remote_time.h"
#include "proxy/remote/s3_client.h"

namespace varnoke::proxy {

void handleProxyListObjects(http::ResponseWriter& response, http::Request& request,
                            const std::string& owner) {
  const std::string account = request.query.get("account");
  const std::string prefix = request.query.get("prefix");
  std::optional<S3Config> config = findOwnedAccount(proxyStore(), account, owner);
  if (!config) return http::sendJSON(response, "error", "Account not found", nullptr);
  auto client = S3Client::make(*config);
  if (!client) {
    return http::sendJSON(response, "error", "S3 List Error: " + client.error().message, nullptr);
  }
  // `paged=1` asks for paging: the page after `continuation` (the first without it), and the
  // reply names the next page. Without it the first page comes back as a plain list.
  const bool paged = request.query.get("paged") == "1";
  const std::string continuation = paged ? request.query.get("continuation") : std::string();
  // Without paging the continuation is empty, so only the first page is listed and any later
  // objects are not shown.
  auto page = client->ListObjectsV2(config->Bucket, prefix, continuation);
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
  // No objects give null rather than an empty array, as in the account list.
  nlohmann::json list = entries.empty() ? nlohmann::json() : entries;
  if (!paged) return http::sendJSON(response, "success", "OK", list);
  // A truncated page without a token (a service that does not page) has no next page to offer.
  const std::string next = page->isTruncated ? page->nextContinuationToken : std::string();
  http::sendJSON(response, "success", "OK",
                 {{"objects", std::move(list)}, {"next", next}, {"truncated", page->isTruncated}});
}

void handleProxyDelete(http::ResponseWriter& response, http::Request& request,
                       const std::string& owner) {
  const std::string account = request.query.get("account");
  const std::string key = request.query.get("key");
  std::optional<S3Config> config = findOwnedAccount(proxyStore(), account, owner);
  if (!config) return http::sendJSON(response, "error", "Account not found", nullptr);
  auto client = S3Client::make(*config);
  if (!client) {
    return http::sendJSON(response, "error", "S3 Delete Error: " + client.error().message, nullptr);
  }
  // An empty `key` query fails here with InvalidParameter before anything is sent.
  auto deleted = client->DeleteObject(config->Bucket, key);
  if (!deleted) {
    return http::sendJSON(response, "error", "S3 Delete Error: " + deleted.error().text(), nullptr);
  }
  http::sendJSON(response, "success", "Object deleted", nullptr);
}

}  // namespace varnoke::proxy
