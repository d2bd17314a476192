/*
 * Maps each object path to one of 256 process-wide lock stripes. Locking takes the stripe's mutex
 * and then, when a CrossInstanceKeyLocks is set, the same stripe number there. Unlocking drops
 * them in reverse order.
 */
#include "core/storage/object_key_lock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/fnv_hash.h"
namespace varnoke {
namespace {

constexpr uint32_t kKeyLockStripes = 256;

std::atomic<CrossInstanceKeyLocks*> gCrossInstance{nullptr};

// The same stripe for a path in every instance, whatever its build.
uint32_t stripeOf(std::string_view path) {
  return static_cast<uint32_t>(fnv1a64(path) % kKeyLockStripes);
}

std::array<ObjectKeyLock, kKeyLockStripes>& stripes() {
  static std::array<ObjectKeyLock, kKeyLockStripes> all;
  return all;
}

}  // namespace

void ObjectKeyLock::lock() {
  // The local mutex is taken first, so at most one thread per process polls the shared lock for a
  // stripe.
  mutex_.lock();
  if (CrossInstanceKeyLocks* shared = gCrossInstance.load(std::memory_order_acquire)) {
    // The other instance holds it for one write at most: ask again shortly.
    while (!shared->tryLock(stripe_)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ObjectKeyLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  CrossInstanceKeyLocks* shared = gCrossInstance.load(std::memory_order_acquire);
  if (shared && !shared->tryLock(stripe_)) {
    // Nothing stays held when the shared stripe is busy.
    mutex_.unlock();
    return false;
  }
  return true;
}

void ObjectKeyLock::unlock() {
  if (CrossInstanceKeyLocks* shared = gCrossInstance.load(std::memory_order_acquire)) {
    shared->unlock(stripe_);
  }
  mutex_.unlock();
}

ObjectKeyLock& objectKeyLock(std::string_view objectPath) {
  static const bool numbered = [] {
    // Runs once, on the first call. lock() and unlock() pass stripe_ to the shared locks, so it
    // must match the array index.
    for (uint32_t i = 0; i < kKeyLockStripes; ++i) stripes()[i].stripe_ = i;
    return true;
  }();
  (void)numbered;
  return stripes()[stripeOf(objectPath)];
}

void setCrossInstanceKeyLocks(CrossInstanceKeyLocks* locks) {
  // The release store pairs with the acquire loads in lock, try_lock and unlock.
  gCrossInstance.store(locks, std::memory_order_release);
}

}  // namespace varnoke
