#include "http/connection_registry.h"

#include <algorithm>
#include <system_error>

#include <sys/socket.h>
#include <time.h>

#include "core/log.h"

namespace varnoke::http {
namespace {

// The coarse clock is read without a system call and costs a few nanoseconds; its few
// milliseconds of granularity are nothing against a deadline of seconds.
uint64_t nowMillis() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

constexpr uint64_t kStateBits = 2;
constexpr uint64_t kStateMask = (uint64_t{1} << kStateBits) - 1;

uint64_t pack(uint64_t state, uint64_t millis) { return (millis << kStateBits) | state; }

}  // namespace

ConnectionSlot::ConnectionSlot(int fd) : word_(pack(kIdle, nowMillis())), fd_(fd) {}

void ConnectionSlot::awaitRequest() {
  word_.store(pack(kIdle, nowMillis()), std::memory_order_relaxed);
}

void ConnectionSlot::beginHead() {
  word_.store(pack(kHead, nowMillis()), std::memory_order_relaxed);
}

void ConnectionSlot::beginRequest() { word_.store(pack(kBusy, 0), std::memory_order_relaxed); }

void SlotRelease::operator()(ConnectionSlot* slot) const {
  if (slot) registry->release(slot);
}

ConnectionRegistry::ConnectionRegistry(size_t maxConnections,
                                       std::chrono::milliseconds headDeadline)
    : maxConnections_(maxConnections), headDeadline_(headDeadline) {}

ConnectionRegistry::~ConnectionRegistry() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

SlotHandle ConnectionRegistry::admit(int fd) {
  std::lock_guard lock(mutex_);
  if (!watchdog_.joinable()) {
    try {
      watchdog_ = std::thread([this] { watch(); });
    } catch (const std::system_error& e) {
      // Out of threads for now: serve without the head deadline and try again next time.
      logf("[SERVER] could not start the connection watchdog: {}", e.what());
    }
  }
  if (open_ >= maxConnections_) {
    ConnectionSlot* oldest = nullptr;
    uint64_t oldestWord = 0;
    for (ConnectionSlot* slot : slots_) {
      if (slot->closedByRegistry_) continue;
      const uint64_t word = slot->word_.load(std::memory_order_relaxed);
      if ((word & kStateMask) != ConnectionSlot::kIdle) continue;
      if (!oldest || word < oldestWord) {
        oldest = slot;
        oldestWord = word;
      }
    }
    if (!oldest) return SlotHandle(nullptr, SlotRelease{this});
    // Closing an idle keep-alive connection is ordinary HTTP: its client opens another.
    oldest->closedByRegistry_ = true;
    --open_;
    ::shutdown(oldest->fd_, SHUT_RDWR);
  }
  auto* slot = new ConnectionSlot(fd);
  slot->index_ = slots_.size();
  slots_.push_back(slot);
  ++open_;
  return SlotHandle(slot, SlotRelease{this});
}

void ConnectionRegistry::release(ConnectionSlot* slot) {
  {
    std::lock_guard lock(mutex_);
    if (!slot->closedByRegistry_) --open_;
    ConnectionSlot* last = slots_.back();
    slots_[slot->index_] = last;
    last->index_ = slot->index_;
    slots_.pop_back();
  }
  delete slot;
}

size_t ConnectionRegistry::registered() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

// Once per interval: shuts the reading side of every connection whose head began longer
// than the deadline ago. Its thread then sees the end of the stream mid-head, answers 408
// and closes. Holding the mutex keeps each descriptor registered (so open) while it is shut.
void ConnectionRegistry::watch() {
  const auto interval = std::clamp<std::chrono::milliseconds>(
      headDeadline_ / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  const auto deadline = static_cast<uint64_t>(headDeadline_.count());
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, interval);
    if (stopping_) break;
    const uint64_t now = nowMillis();
    size_t expired = 0;
    for (ConnectionSlot* slot : slots_) {
      if (slot->closedByRegistry_) continue;
      const uint64_t word = slot->word_.load(std::memory_order_relaxed);
      if ((word & kStateMask) != ConnectionSlot::kHead) continue;
      if (now - std::min(now, word >> kStateBits) < deadline) continue;
      slot->closedByRegistry_ = true;
      slot->headExpired_.store(true);
      --open_;
      ::shutdown(slot->fd_, SHUT_RD);
      ++expired;
    }
    if (expired > 0)
      logf("[SERVER] closed {} connection(s) whose request head did not arrive within {}s", expired,
           headDeadline_.count() / 1000.0);
  }
}

}  // namespace varnoke::http
