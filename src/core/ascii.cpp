/*
 * Lowercases a copy byte by byte; non-ASCII bytes stay unchanged.
 */
#include "core/ascii.h"

namespace varnoke {

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

}  // namespace varnoke
