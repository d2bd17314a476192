/*
 * Helpers the panel actions share: database times turned into RFC 3339 text, bucket key pairs
 * drawn from the random source and shaped as JSON, and a bucket's owner read from the panel store.
 */
#include "panel/api_records.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/civil_time.h"
#include "core/crypto.h"
#include "panel/panel_store.h"
#include "store/store.h"

namespace varnoke::panel {

std::string apiTime(std::optional<std::string_view> dbTimestamp) {
  if (!dbTimestamp) return {};
  auto seconds = parseDbTimestamp(*dbTimestamp);
  if (!seconds) return std::string(*dbTimestamp);
  const CivilTime t = civilFromUnixSeconds(*seconds);
  // Each field is zero-padded to its width, so month 3 gives "03" and year 7 gives "0007".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.date.year, t.date.month, t.date.day,
                     t.hour, t.minute, t.second);
}

Result<BucketKeyPair> generateBucketKeys() {
  auto access = secureRandomBytes(10);
  // Either random read failing passes its error straight on, so no partial pair is ever returned.
  if (!access) return std::unexpected(access.error());
  auto secret = secureRandomBytes(16);
  if (!secret) return std::unexpected(secret.error());
  return BucketKeyPair{"s3" + hexEncode(*access), hexEncode(*secret)};
}

nlohmann::json keyPairJson(const BucketKeyPair& keys) {
  return {{"access_key", keys.accessKey}, {"secret_key", keys.secretKey}};
}

std::optional<std::string> bucketOwner(std::string_view name) {
  auto owner = panelStore().buckets().ownerOf(name);
  if (!owner || !*owner) return std::nullopt;
  return **owner;
}

}  // namespace varnoke::panel
