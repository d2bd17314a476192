// FNV-1a, 64 bits: a hash of a text that every build and every machine computes alike, for
// names that several instances must agree on (lock numbers, file-name tags). Not for secrets.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnoke {

inline uint64_t fnv1a64(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace varnoke
