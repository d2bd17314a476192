// A number of bytes that concurrent work shares: each piece of work reserves what it will
// hold before it holds it and gives it back when done, so that all of it together stays
// within the budget however many requests run at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace varnoke {

class MemoryBudget;

// Bytes taken from a budget; given back when the object goes. Move-only.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation();

  uint64_t bytes() const { return bytes_; }
  // Takes `more` bytes besides, without waiting, when at least `leaveFree` bytes of the budget
  // stay free after them. False (nothing taken) otherwise.
  bool tryGrow(uint64_t more, uint64_t leaveFree = 0);
  // Gives back what is held beyond `bytes` (nothing when it holds no more).
  void shrinkTo(uint64_t bytes);
  // Gives everything back now.
  void release();

 private:
  friend class MemoryBudget;
  MemoryReservation(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  MemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

// Thread-safe. Waiting takers are woken as bytes come back; there is no queue, so a large
// taker may wait while smaller ones go first, which is why every wait is bounded.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t totalBytes) : total_(totalBytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // A reservation of no bytes on this budget, to grow with tryGrow.
  MemoryReservation empty() { return MemoryReservation(this, 0); }
  // `bytes` at once when they are free and at least `leaveFree` bytes stay free after them,
  // else nothing.
  std::optional<MemoryReservation> tryReserve(uint64_t bytes, uint64_t leaveFree = 0);
  // `bytes` as soon as they are free, waiting at most `wait`; nothing when they did not come
  // free in time, at once when they are more than the whole budget.
  std::optional<MemoryReservation> reserve(uint64_t bytes, std::chrono::milliseconds wait);

  uint64_t total() const { return total_; }
  // Bytes not reserved right now.
  uint64_t available() const;

 private:
  friend class MemoryReservation;
  void giveBack(uint64_t bytes);

  const uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t used_ = 0;
};

}  // namespace varnoke
