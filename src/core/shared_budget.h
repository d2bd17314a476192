// A quantity that concurrent work shares (bytes of memory, places for work running at once):
// each piece of work reserves what it will hold before it holds it and gives it back when
// done, so that all of it together stays within the budget however many requests run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace varnoke {

class SharedBudget;

// Units taken from a budget; given back when the object goes. Move-only.
class BudgetReservation {
 public:
  BudgetReservation() = default;
  BudgetReservation(BudgetReservation&& other) noexcept;
  BudgetReservation& operator=(BudgetReservation&& other) noexcept;
  BudgetReservation(const BudgetReservation&) = delete;
  BudgetReservation& operator=(const BudgetReservation&) = delete;
  ~BudgetReservation();

  uint64_t units() const { return units_; }
  // Takes `more` units besides, without waiting, when at least `leaveFree` units of the budget
  // stay free after them. False (nothing taken) otherwise.
  bool tryGrow(uint64_t more, uint64_t leaveFree = 0);
  // Gives back what is held beyond `units` (nothing when it holds no more).
  void shrinkTo(uint64_t units);
  // Gives everything back now.
  void release();

 private:
  friend class SharedBudget;
  BudgetReservation(SharedBudget* budget, uint64_t units) : budget_(budget), units_(units) {}
  SharedBudget* budget_ = nullptr;
  uint64_t units_ = 0;
};

// Thread-safe. Waiting takers are woken as units come back; there is no queue, so a large
// taker may wait while smaller ones go first, which is why every wait is bounded.
class SharedBudget {
 public:
  explicit SharedBudget(uint64_t total) : total_(total) {}
  SharedBudget(const SharedBudget&) = delete;
  SharedBudget& operator=(const SharedBudget&) = delete;

  // A reservation of nothing on this budget, to grow with tryGrow.
  BudgetReservation empty() { return BudgetReservation(this, 0); }
  // `units` at once when they are free and at least `leaveFree` units stay free after them,
  // else nothing.
  std::optional<BudgetReservation> tryReserve(uint64_t units, uint64_t leaveFree = 0);
  // `units` as soon as they are free, waiting at most `wait`; nothing when they did not come
  // free in time, at once when they are more than the whole budget.
  std::optional<BudgetReservation> reserve(uint64_t units, std::chrono::milliseconds wait);

  uint64_t total() const { return total_; }
  // Units not reserved right now.
  uint64_t available() const;

 private:
  friend class BudgetReservation;
  void giveBack(uint64_t units);

  const uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t used_ = 0;
};

}  // namespace varnoke
