// What the panel API's actions share: times as the pages read them, the key pairs issued for
// buckets, and the owner test of a bucket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"

namespace varnoke::panel {

// The log tag of the panel API's own lines (and of storage roots it finds refused).
inline constexpr std::string_view kApiLogTag = "[PANEL]";

// A database timestamp ("YYYY-MM-DD HH:MM:SS", UTC) as RFC 3339 in UTC with whole seconds
// ("YYYY-MM-DDTHH:MM:SSZ"). A text that is no timestamp is passed on as it is; NULL is "".
std::string apiTime(std::optional<std::string_view> dbTimestamp);

struct BucketKeyPair {
  std::string accessKey;  // "s3" + 20 lowercase hex digits (10 random bytes)
  std::string secretKey;  // 32 lowercase hex digits (16 random bytes)
};

// A fresh key pair from the cryptographic random source. Fails only when the source does.
Result<BucketKeyPair> generateBucketKeys();

// {"access_key": ..., "secret_key": ...}
nlohmann::json keyPairJson(const BucketKeyPair& keys);

// The owner of bucket `name`; nothing when there is no row or the read fails (both read as
// "not found" to the caller).
std::optional<std::string> bucketOwner(std::string_view name);

}  // namespace varnoke::panel
