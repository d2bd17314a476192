/*
 * Fills buffers with bytes from a per-thread generator seeded from getrandom, so only seeding
 * makes a system call.
 */
#include "core/unique_random.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/random.h>

namespace varnoke {
namespace {

class Xoshiro256 {
 public:
  static std::optional<Xoshiro256> seeded() {
    Xoshiro256 g;
    auto* p = reinterpret_cast<unsigned char*>(g.s_);
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, or be interrupted. The loop collects all 32
    // bytes of state, and any other failure leaves the thread without a generator.
    while (got < sizeof g.s_) {
      ssize_t n = ::getrandom(p + got, sizeof g.s_ - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<size_t>(n);
    }
    if ((g.s_[0] | g.s_[1] | g.s_[2] | g.s_[3]) == 0) g.s_[0] = 1;  // the one invalid state
    return g;
  }

  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4] = {};
};

}  // namespace

Status uniqueRandomBytes(void* out, size_t size) {
  // Seeded at the thread's first call; if seeding fails, it is tried again on each later call
  // until it succeeds.
  thread_local std::optional<Xoshiro256> generator = Xoshiro256::seeded();
  if (!generator) {
    generator = Xoshiro256::seeded();
    if (!generator) return failErrno("getrandom");
  }
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const uint64_t word = generator->next();
    // Each word gives up to 8 bytes. For 12 bytes, the second word supplies 4 and the rest of that
    // word is dropped.
    const size_t n = size < sizeof word ? size : sizeof word;
    std::memcpy(p, &word, n);
    p += n;
    size -= n;
  }
  return {};
}

}  // namespace varnoke
