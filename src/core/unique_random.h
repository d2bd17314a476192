// Random numbers for names that must not collide (request ids, temporary file names) but need
// not be secret: drawn from a per-thread xoshiro256** generator seeded once from the kernel,
// so that a request does not pay a system call (or OpenSSL's locks) for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"

namespace varnoke {

// Fills `out` with `size` random bytes. Fails only when the thread's generator cannot be
// seeded (getrandom failing); a later call tries again.
Status uniqueRandomBytes(void* out, size_t size);

}  // namespace varnoke
