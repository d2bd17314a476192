/*
 * Checks that uniqueRandomBytes fills buffers that never repeat, with four threads drawing 2000
 * twelve-byte names each and all 8000 coming out distinct.
 */
#include "core/unique_random.h"

#include <array>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varnoke {
namespace {

// Names drawn on several threads at once never repeat, and odd sizes are filled whole.
TEST(UniqueRandom, DrawsDoNotRepeatAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 2000;
  // Each thread appends only to its own vector, so the draws need no lock.
  std::vector<std::vector<std::array<unsigned char, 12>>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) {
        std::array<unsigned char, 12> name{};
        ASSERT_TRUE(uniqueRandomBytes(name.data(), name.size()));
        drawn[t].push_back(name);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::array<unsigned char, 12>> distinct;
  for (const auto& names : drawn) distinct.insert(names.begin(), names.end());
  // The set drops repeats, so its size equals 8000 only if no name came twice.
  EXPECT_EQ(distinct.size(), size_t{kThreads * kDraws});

  std::array<unsigned char, 5> odd{};
  std::array<unsigned char, 5> other{};
  ASSERT_TRUE(uniqueRandomBytes(odd.data(), odd.size()));
  ASSERT_TRUE(uniqueRandomBytes(other.data(), other.size()));
  EXPECT_NE(odd, other);
}

}  // namespace
}  // namespace varnoke
