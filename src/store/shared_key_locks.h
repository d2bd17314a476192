// The object key locks of instances that share one database (core/storage/object_key_lock.h),
// as the database's own locks: each stripe is an advisory lock of its own, which the server
// lets go by itself when an instance dies.
#pragma once

#include <cstdint>

#include "core/storage/object_key_lock.h"

namespace varnoke {

class Database;

class SharedKeyLocks final : public CrossInstanceKeyLocks {
 public:
  explicit SharedKeyLocks(Database& database) : database_(database) {}
  bool tryLock(uint32_t stripe) override;
  void unlock(uint32_t stripe) override;

 private:
  Database& database_;
};

}  // namespace varnoke
