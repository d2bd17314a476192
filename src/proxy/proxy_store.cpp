/*
 * Keeps the one store the proxy handlers use in an atomic pointer: setProxyStore must run first,
 * or proxyStore ends the process.
 */
#include "proxy/proxy_store.h"

#include <atomic>

#include "core/log.h"

namespace varnoke::proxy {
namespace {

// Null until setProxyStore runs.
std::atomic<Store*> gProxyStore{nullptr};

}  // namespace

void setProxyStore(Store& store) { gProxyStore.store(&store); }

Store& proxyStore() {
  Store* current = gProxyStore.load(std::memory_order_acquire);
  if (!current) logFatal("[SERVER] Fatal: proxy store used before the service set it");
  return *current;
}

}  // namespace varnoke::proxy
