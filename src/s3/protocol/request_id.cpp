#include "s3/protocol/request_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace varnoke::s3 {
namespace {

// xoshiro256**: ids only need to be unique, not secret, so each thread draws them from its
// own generator, seeded once from the kernel, instead of taking a system call per request.
class IdGenerator {
 public:
  static std::optional<IdGenerator> seeded() {
    IdGenerator g;
    unsigned char* p = reinterpret_cast<unsigned char*>(g.s_);
    size_t got = 0;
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

Result<std::string> newRequestId() {
  thread_local std::optional<IdGenerator> generator = IdGenerator::seeded();
  if (!generator) {
    generator = IdGenerator::seeded();  // a later request tries again
    if (!generator) return failErrno("getrandom");
  }
  unsigned char b[16];
  const uint64_t hi = generator->next();
  const uint64_t lo = generator->next();
  std::memcpy(b, &hi, 8);
  std::memcpy(b + 8, &lo, 8);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xf]);
  }
  return out;
}

}  // namespace varnoke::s3
