#include "store/shared_key_locks.h"

#include "core/database/database.h"
#include "core/log.h"

namespace varnoke {
namespace {

// Key lock stripes as advisory lock numbers: a range of their own, apart from the schema's.
constexpr int64_t kKeyLockSpace = int64_t{0x766b6c} << 32;  // "vkl"

}  // namespace

bool SharedKeyLocks::tryLock(uint32_t stripe) {
  Result<bool> taken = database_.tryAdvisoryLock(kKeyLockSpace + stripe);
  if (!taken) {
    // The database is out of reach: the write that wants the lock fails at its row anyway.
    logf("[DB] Could not take a key lock: {}", taken.error().message);
    return true;
  }
  return *taken;
}

void SharedKeyLocks::unlock(uint32_t stripe) {
  if (Status released = database_.advisoryUnlock(kKeyLockSpace + stripe); !released) {
    logf("[DB] Could not release a key lock: {}", released.error().message);
  }
}

}  // namespace varnoke
