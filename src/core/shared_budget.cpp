/*
 * Tracks a fixed total of units under one mutex. SharedBudget counts what is used and hands out
 * BudgetReservation objects that hold a count and a pointer back to it. Shrinking, releasing, move
 * assignment and destruction all return units through giveBack, which wakes callers blocked in
 * reserve.
 */
#include "core/shared_budget.h"

#include <utility>

namespace varnoke {

BudgetReservation::BudgetReservation(BudgetReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), units_(std::exchange(other.units_, 0)) {}

BudgetReservation& BudgetReservation::operator=(BudgetReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    units_ = std::exchange(other.units_, 0);
  }
  return *this;
}

BudgetReservation::~BudgetReservation() { release(); }

bool BudgetReservation::tryGrow(uint64_t more, uint64_t leaveFree) {
  if (more == 0) return true;
  if (budget_ == nullptr) return false;
  auto extra = budget_->tryReserve(more, leaveFree);
  if (!extra) return false;
  // The temporary reservation's units move into this one and it is detached, so its destructor
  // gives nothing back.
  units_ += std::exchange(extra->units_, 0);
  extra->budget_ = nullptr;
  return true;
}

void BudgetReservation::shrinkTo(uint64_t units) {
  if (budget_ == nullptr || units >= units_) return;
  budget_->giveBack(units_ - units);
  units_ = units;
}

void BudgetReservation::release() {
  // budget_ stays set, so a released reservation can still grow.
  if (budget_ != nullptr && units_ > 0) budget_->giveBack(units_);
  units_ = 0;
}

std::optional<BudgetReservation> SharedBudget::tryReserve(uint64_t units, uint64_t leaveFree) {
  std::lock_guard lock(mutex_);
  const uint64_t free = total_ - used_;
  // free is compared with units first so that free - units cannot wrap. With 30 free, 20 units and
  // leaveFree 15 are refused, since only 10 would stay.
  if (units > free || free - units < leaveFree) return std::nullopt;
  used_ += units;
  return BudgetReservation(this, units);
}

std::optional<BudgetReservation> SharedBudget::reserve(uint64_t units,
                                                       std::chrono::milliseconds wait) {
  // An amount above the total could never come free, so there is no wait.
  if (units > total_) return std::nullopt;
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, wait, [&] { return units <= total_ - used_; })) return std::nullopt;
  used_ += units;
  return BudgetReservation(this, units);
}

uint64_t SharedBudget::available() const {
  std::lock_guard lock(mutex_);
  return total_ - used_;
}

void SharedBudget::giveBack(uint64_t units) {
  {
    std::lock_guard lock(mutex_);
    used_ -= units;
  }
  // Notified after the lock is dropped. All waiters are woken, since each may want a different
  // amount.
  freed_.notify_all();
}

}  // namespace varnoke
