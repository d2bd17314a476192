// Compile-time checks for tables indexed by an enum (error codes, action names): with one row
// per enumerator in the order of the enum, a row is found by the enumerator's value, and a
// static_assert over these catches a row added, dropped or moved on one side only.
#pragma once

#include <cstddef>

namespace varnoke {

// True when row i of `rows` names enumerator i through its `key` member.
template <class Enum, class Row, size_t N>
constexpr bool rowsFollowEnum(const Row (&rows)[N], Enum Row::*key) {
  for (size_t i = 0; i < N; ++i)
    if (rows[i].*key != static_cast<Enum>(i)) return false;
  return true;
}

}  // namespace varnoke
