#include "s3/auth/signing_key_cache.h"

#include <mutex>
#include <unordered_map>

#include "aws/sigv4.h"

namespace varnoke::s3::auth {
namespace {

struct CachedKey {
  std::string secret;
  std::string signingKey;
};

struct SigningKeyCache {
  std::mutex mutex;
  // Keyed by cacheIdOf(access key, date, region).
  std::unordered_map<std::string, CachedKey> keys;
};

SigningKeyCache& signingKeyCache() {
  static SigningKeyCache* cache = new SigningKeyCache;  // never destroyed: used until exit
  return *cache;
}

// The three texts, each but the last behind its length, so that no two triples share an id
// whatever bytes they hold.
std::string cacheIdOf(std::string_view accessKey, std::string_view credentialDate,
                      std::string_view region) {
  std::string id = std::to_string(accessKey.size());
  id.append(1, ':').append(accessKey);
  id.append(std::to_string(credentialDate.size())).append(1, ':').append(credentialDate);
  id.append(region);
  return id;
}

}  // namespace

std::string cachedSigningKey(std::string_view accessKey, std::string_view secret,
                             std::string_view credentialDate, std::string_view region) {
  std::string id = cacheIdOf(accessKey, credentialDate, region);
  SigningKeyCache& cache = signingKeyCache();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.keys.find(id);
    if (it != cache.keys.end() && it->second.secret == secret) return it->second.signingKey;
  }
  std::string derived = aws::signingKey(secret, credentialDate, region);
  std::lock_guard lock(cache.mutex);
  if (cache.keys.size() >= kMaxCachedSigningKeys) cache.keys.clear();
  cache.keys.insert_or_assign(std::move(id), CachedKey{std::string(secret), derived});
  return derived;
}

}  // namespace varnoke::s3::auth
