/*
 * Exercises SharedBudget reservations. tryReserve and tryGrow fail at once when units are short,
 * while reserve waits up to a timeout. A reservation gives its units back when it is released or
 * destroyed, including after a move.
 */
#include "core/shared_budget.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace varnoke {
namespace {

using namespace std::chrono_literals;

TEST(SharedBudget, ReservationsTakeAndGiveBack) {
  SharedBudget budget(100);
  auto a = budget.tryReserve(60);
  ASSERT_TRUE(a);
  EXPECT_EQ(budget.available(), 40u);
  EXPECT_FALSE(budget.tryReserve(41));
  EXPECT_FALSE(budget.reserve(41, 50ms));  // nothing comes back in time
  EXPECT_TRUE(a->tryGrow(40));
  EXPECT_EQ(a->units(), 100u);
  EXPECT_FALSE(a->tryGrow(1));
  EXPECT_EQ(a->units(), 100u);
  {
    // The move carries all 100 units; they come back only when the moved object goes out of scope.
    BudgetReservation moved = std::move(*a);
    EXPECT_EQ(moved.units(), 100u);
    EXPECT_EQ(budget.available(), 0u);
  }
  EXPECT_EQ(budget.available(), 100u);
  // More than the whole budget never fits, so nobody waits for it.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(budget.reserve(101, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  BudgetReservation grown = budget.empty();
  EXPECT_TRUE(grown.tryGrow(30));
  grown.release();
  EXPECT_EQ(budget.available(), 100u);
}

TEST(SharedBudget, AWaitingReservationGetsBytesAsTheyComeBack) {
  SharedBudget budget(100);
  auto held = budget.tryReserve(80);
  ASSERT_TRUE(held);
  std::thread giver([&] {
    std::this_thread::sleep_for(100ms);
    held->release();
  });
  // Blocks until the giver releases its 80 units, then takes 50 of the 100, leaving 50.
  auto waited = budget.reserve(50, 5s);
  giver.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(budget.available(), 50u);
}

}  // namespace
}  // namespace varnoke
