// Byte ranges of a Range request header ("bytes=0-99,-500"), resolved against the size of
// the content they select from.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace varnoke::http {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeOutcome {
  kIgnore,         // serve the whole content with 200
  kSatisfiable,    // serve `ranges` with 206
  kUnsatisfiable,  // answer 416 with "Content-Range: bytes */size"
};

struct RangeRequest {
  RangeOutcome outcome = RangeOutcome::kIgnore;
  std::vector<ByteRange> ranges;  // in request order; only for kSatisfiable
};

// More ranges than this in one request are not served piecewise.
inline constexpr size_t kMaxRanges = 100;

// Resolves a Range header value against a content of `size` bytes.
//  - kIgnore: an empty header, a unit other than "bytes", a syntax error anywhere in the list
//    (including a range whose last position is before its first), more than kMaxRanges
//    satisfiable ranges, or ranges that together are longer than the content (overlapping
//    lists cost more than the whole, so they get the whole).
//  - kSatisfiable: "first-last" (last clamped to size-1), "first-" (to the end) and "-suffix"
//    (the last `suffix` bytes, the whole content when longer); ranges starting at or beyond
//    the end, and "-0", are dropped from a list that keeps at least one.
//  - kUnsatisfiable: a well-formed list none of whose ranges selects a byte (always so for
//    size 0; the caller decides whether an empty content ignores the header instead).
RangeRequest parseRange(std::string_view header, uint64_t size);

}  // namespace varnoke::http
