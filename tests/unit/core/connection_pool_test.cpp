#include "core/database/connection_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace varnoke {
namespace {

struct FakeConnection {
  int id = 0;
  bool broken = false;
};

struct Pool {
  std::atomic<int> opened{0};
  bool failNext = false;
  ConnectionPool<FakeConnection> pool{
      2,
      [this]() -> Result<std::unique_ptr<FakeConnection>> {
        if (failNext) {
          failNext = false;
          return fail("cannot connect");
        }
        return std::make_unique<FakeConnection>(FakeConnection{++opened, false});
      },
      [](const FakeConnection& c) { return !c.broken; }};
};

// Reuse, the cap (a third taker waits until one comes back), connections that are no longer
// fit and failed opens giving their places up, and a taker keeping one outside the pool.
TEST(ConnectionPool, LendsReusesCapsAndDropsWhatIsNoLongerFit) {
  Pool p;
  {
    auto a = p.pool.lease();
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)->id, 1);
  }
  auto again = p.pool.lease();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->id, 1) << "an idle connection is lent before a new one is opened";

  auto kept = p.pool.take();  // a lock's session, kept outside any lease
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)->id, 2);
  auto third = std::async(std::launch::async, [&] { return (*p.pool.take())->id; });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "a third taker waits at the cap of 2";
  (*kept)->broken = true;
  p.pool.put(std::move(*kept));  // dropped: its place goes to a fresh connection
  EXPECT_EQ(third.get(), 3);
  EXPECT_EQ(p.opened.load(), 3);
  p.pool.put(nullptr);  // the third one's place, given up without a connection

  p.failNext = true;
  auto failed = p.pool.lease();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cannot connect");
  auto afterFailure = p.pool.lease();  // the failed open did not keep its place
  ASSERT_TRUE(afterFailure);
  EXPECT_EQ((*afterFailure)->id, 4);
}

}  // namespace
}  // namespace varnoke
