// The lock that orders the renames, row updates and reads of one object path, whichever side
// (S3, panel, proxy) touches the object: a file and its row then always describe the same
// write. Within this process it is a mutex; when instances on several machines share the
// storage tree and the database, it is also taken against the other instances
// (setCrossInstanceKeyLocks), so their writes of one key take turns too.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace varnoke {

// Locks shared with the other instances, one per stripe of object paths.
class CrossInstanceKeyLocks {
 public:
  virtual ~CrossInstanceKeyLocks() = default;
  // Takes `stripe` against the other instances without waiting; true when taken. An
  // implementation that cannot reach its peers answers true (and says so in the log): the
  // writes that follow fail on their own then.
  virtual bool tryLock(uint32_t stripe) = 0;
  virtual void unlock(uint32_t stripe) = 0;
};

// The lock of one stripe of object paths: lock(), try_lock() and unlock() as for a mutex.
class ObjectKeyLock {
 public:
  void lock();
  bool try_lock();
  void unlock();

 private:
  friend ObjectKeyLock& objectKeyLock(std::string_view objectPath);
  std::mutex mutex_;
  uint32_t stripe_ = 0;
};

// The lock of `objectPath` (ObjectLocation::path, or any path below a storage root). Paths
// share a fixed set of locks by a hash that every instance computes alike, so the set never
// grows; hold it briefly and never wait for a second one while holding it.
ObjectKeyLock& objectKeyLock(std::string_view objectPath);

// From now on every key lock is also taken through `locks` (set once at start, before
// requests are served; it must outlive them).
void setCrossInstanceKeyLocks(CrossInstanceKeyLocks* locks);

}  // namespace varnoke
