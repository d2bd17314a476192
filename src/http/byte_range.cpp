/*
 * Resolves a Range header by splitting its list at commas and classifying each element with
 * parseSpec against the content size. parseRange collects the satisfiable ranges and returns a
 * default kIgnore result on the first invalid element, on too many ranges or on ranges longer in
 * total than the content. The outcome comes from what was collected, or from whether some element
 * was unsatisfiable.
 */
#include "http/byte_range.h"

#include <optional>

#include "http/headers.h"

namespace varnoke::http {
namespace {

// A non-empty run of decimal digits. Values beyond uint64_t saturate: a position that large
// lies past the end of any content, which is how the callers treat it.
std::optional<uint64_t> parsePosition(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // v * 10 + digit would pass UINT64_MAX exactly when v > (UINT64_MAX - digit) / 10.
    v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
  }
  return v;
}

enum class SpecResult { kInvalid, kUnsatisfiable, kRange };

SpecResult parseSpec(std::string_view spec, uint64_t size, ByteRange& out) {
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return SpecResult::kInvalid;
  const std::string_view first = trimOws(spec.substr(0, dash));
  const std::string_view last = trimOws(spec.substr(dash + 1));
  if (first.empty()) {
    const auto suffix = parsePosition(last);
    if (!suffix) return SpecResult::kInvalid;
    if (*suffix == 0 || size == 0) return SpecResult::kUnsatisfiable;
    // With size 1000, "-500" gives {500, 500} and "-2000" gives {0, 1000}.
    const uint64_t length = *suffix < size ? *suffix : size;
    out = {size - length, length};
    return SpecResult::kRange;
  }
  const auto start = parsePosition(first);
  if (!start) return SpecResult::kInvalid;
  uint64_t end = UINT64_MAX;
  if (!last.empty()) {
    const auto parsed = parsePosition(last);
    if (!parsed || *parsed < *start) return SpecResult::kInvalid;
    end = *parsed;
  }
  // Size 0 always ends here, so size - 1 below never wraps. With size 1000, "900-" clamps end 999
  // and gives length 100.
  if (*start >= size) return SpecResult::kUnsatisfiable;
  if (end > size - 1) end = size - 1;
  out = {*start, end - *start + 1};
  return SpecResult::kRange;
}

}  // namespace

RangeRequest parseRange(std::string_view header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  RangeRequest result;
  header = trimOws(header);
  if (header.size() < kUnit.size() || !iequals(header.substr(0, kUnit.size()), kUnit)) {
    return result;
  }
  std::string_view list = header.substr(kUnit.size());
  bool sawUnsatisfiable = false;
  uint64_t total = 0;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view spec = trimOws(list.substr(0, comma));
    // Empty list elements ("0-1,,2-3") are allowed by the list syntax and skipped.
    if (!spec.empty()) {
      ByteRange range;
      switch (parseSpec(spec, size, range)) {
        case SpecResult::kInvalid:
          return {};
        case SpecResult::kUnsatisfiable:
          sawUnsatisfiable = true;
          break;
        case SpecResult::kRange:
          if (result.ranges.size() == kMaxRanges) return {};
          // Kept as a subtraction so total, never above size, cannot overflow: with size 100,
          // "0-99,0-0" fails at the second range.
          if (range.length > size - total) return {};
          total += range.length;
          result.ranges.push_back(range);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (!result.ranges.empty()) {
    result.outcome = RangeOutcome::kSatisfiable;
  } else if (sawUnsatisfiable) {
    result.outcome = RangeOutcome::kUnsatisfiable;
  }
  return result;
}

}  // namespace varnoke::http
