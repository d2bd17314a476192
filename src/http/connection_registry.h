// The server's live connections and the two limits it keeps on them. A request head must
// arrive whole within the head deadline of its first byte, else the connection closes; when
// every slot is taken, the connection that has waited longest between requests is closed to
// admit a new one. Connections idle between requests have no time limit here, nor do
// requests past their head (a body that stops moving is the connection's own to end).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varnoke::http {

class ConnectionRegistry;

// One connection's entry. Its own thread reports where it stands; these calls take no lock
// and make no system call.
class ConnectionSlot {
 public:
  // Waiting for the next (or first) request with nothing of it read: no deadline, and the
  // connection may be closed to make room for a new one.
  void awaitRequest();
  // Bytes of a request head are in: the head deadline runs from now.
  void beginHead();
  // The head is complete: no deadline until the next awaitRequest().
  void beginRequest();
  // Whether the registry shut the connection's reading side because its head came too slowly.
  bool headExpired() const { return headExpired_.load(); }

 private:
  friend class ConnectionRegistry;
  enum State : uint64_t { kIdle = 0, kHead = 1, kBusy = 2 };
  explicit ConnectionSlot(int fd);

  // State in the low two bits, the time it began (milliseconds, monotonic) above: one word,
  // so the watchdog never pairs one state with another state's time.
  std::atomic<uint64_t> word_;
  std::atomic<bool> headExpired_{false};
  const int fd_;
  // Guarded by the registry's mutex.
  size_t index_ = 0;
  bool closedByRegistry_ = false;
};

// Releases a slot back to its registry. Must run before the connection's descriptor is
// closed: the registry shuts descriptors down by number.
struct SlotRelease {
  ConnectionRegistry* registry = nullptr;
  void operator()(ConnectionSlot* slot) const;
};
using SlotHandle = std::unique_ptr<ConnectionSlot, SlotRelease>;

class ConnectionRegistry {
 public:
  ConnectionRegistry(size_t maxConnections, std::chrono::milliseconds headDeadline);
  ~ConnectionRegistry();  // stops the watchdog; every slot must have been released
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // Registers the accepted connection on `fd`, idle since now. When maxConnections are open,
  // first shuts down the one idle the longest (its thread sees the end of the stream and
  // ends). Result: null when all open connections are inside a request; refuse this one.
  // The first call starts the watchdog thread, which enforces the head deadline.
  SlotHandle admit(int fd);

  // Connections registered and not yet released (those being closed included).
  size_t registered() const;

 private:
  friend struct SlotRelease;
  void release(ConnectionSlot* slot);
  void watch();

  const size_t maxConnections_;
  const std::chrono::milliseconds headDeadline_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<ConnectionSlot*> slots_;
  size_t open_ = 0;  // registered and not closed by the registry: what the cap counts
  bool stopping_ = false;
  std::thread watchdog_;
};

}  // namespace varnoke::http
