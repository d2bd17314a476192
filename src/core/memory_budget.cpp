/*
 * Implements the shared byte budget and its move-only reservations. tryReserve and reserve add to
 * used_ under mutex_. A reservation hands its bytes back through giveBack when it shrinks,
 * releases, is moved onto or is destroyed. giveBack wakes every waiter in reserve, and each waiter
 * rechecks whether its bytes now fit.
 */
#include "core/memory_budget.h"

#include <utility>

namespace varnoke {

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryReservation::~MemoryReservation() { release(); }

bool MemoryReservation::tryGrow(uint64_t more, uint64_t leaveFree) {
  if (more == 0) return true;
  if (budget_ == nullptr) return false;
  // Growth borrows a second reservation and folds its bytes into this one. Zeroing extra's bytes
  // and clearing its budget stops its destructor from giving the same bytes straight back.
  auto extra = budget_->tryReserve(more, leaveFree);
  if (!extra) return false;
  bytes_ += std::exchange(extra->bytes_, 0);
  extra->budget_ = nullptr;
  return true;
}

void MemoryReservation::shrinkTo(uint64_t bytes) {
  if (budget_ == nullptr || bytes >= bytes_) return;
  budget_->giveBack(bytes_ - bytes);
  bytes_ = bytes;
}

void MemoryReservation::release() {
  if (budget_ != nullptr && bytes_ > 0) budget_->giveBack(bytes_);
  bytes_ = 0;
}

std::optional<MemoryReservation> MemoryBudget::tryReserve(uint64_t bytes, uint64_t leaveFree) {
  std::lock_guard lock(mutex_);
  const uint64_t free = total_ - used_;
  // Testing bytes > free first keeps free - bytes from wrapping. For example, with total 100, used
  // 60, bytes 30 and leaveFree 20, only 10 would stay free, which is under 20, so nothing is
  // reserved.
  if (bytes > free || free - bytes < leaveFree) return std::nullopt;
  used_ += bytes;
  return MemoryReservation(this, bytes);
}

std::optional<MemoryReservation> MemoryBudget::reserve(uint64_t bytes,
                                                       std::chrono::milliseconds wait) {
  if (bytes > total_) return std::nullopt;
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, wait, [&] { return bytes <= total_ - used_; })) return std::nullopt;
  used_ += bytes;
  return MemoryReservation(this, bytes);
}

uint64_t MemoryBudget::available() const {
  std::lock_guard lock(mutex_);
  return total_ - used_;
}

void MemoryBudget::giveBack(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

}  // namespace varnoke
