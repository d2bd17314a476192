// Fuzzes the Range header parser, the conditional request headers and the HTTP date parser
// that serveContent relies on, checking that every range served lies inside the content and
// that dates round-trip through the formatter.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "http/byte_range.h"
#include "http/http_date.h"
#include "http/preconditions.h"

using namespace varnoke;

namespace {

// Stops the process at the first broken invariant, which the fuzzer records as a crash together
// with the input that caused it.
void check(bool ok) {
  if (!ok) std::abort();
}

// A satisfiable result must hold one to kMaxRanges non-empty ranges inside the content whose
// lengths together stay within `size`; for 100 bytes, ranges 0-49 and 50-99 pass, but two copies
// of 0-99 would total 200 and fail.
void checkRange(const std::string& header, uint64_t size) {
  http::RangeRequest r = http::parseRange(header, size);
  switch (r.outcome) {
    case http::RangeOutcome::kIgnore:
    case http::RangeOutcome::kUnsatisfiable:
      check(r.ranges.empty());
      break;
    case http::RangeOutcome::kSatisfiable: {
      check(!r.ranges.empty() && r.ranges.size() <= http::kMaxRanges);
      uint64_t total = 0;
      for (const http::ByteRange& range : r.ranges) {
        check(range.length > 0);
        check(range.start < size);
        // Written as a subtraction because range.start < size was checked just above, so it cannot
        // wrap, whereas start + length could overflow when size is near the uint64_t maximum.
        check(range.length <= size - range.start);
        total += range.length;
        check(total <= size);
      }
      break;
    }
  }
  // Empty content has no byte to serve, so any Range header must end up ignored or unsatisfiable.
  if (size == 0) check(r.outcome != http::RangeOutcome::kSatisfiable);
}

// Only accepted texts are checked, and instants are compared rather than texts, since the input
// may use any spelling the parser accepts.
void checkDate(const std::string& text) {
  std::optional<std::time_t> t = http::parseHttpDate(text);
  if (!t) return;
  std::string formatted = http::formatHttpDate(*t);
  std::optional<std::time_t> back = http::parseHttpDate(formatted);
  check(back.has_value() && *back == *t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Half the runs keep the size small so that offsets in the header often fall inside it; the rest
  // reach sizes up to the uint64_t maximum.
  const uint64_t contentSize = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, 4096)
                                                : in.ConsumeIntegral<uint64_t>();
  const std::string range = in.ConsumeRandomLengthString(512);
  checkRange(range, contentSize);

  const std::string date = in.ConsumeRandomLengthString(64);
  checkDate(date);
  // Any time value formats to something the formatter's own parser reads back when its year
  // lies in 0000..9999.
  const auto anyTime = static_cast<std::time_t>(in.ConsumeIntegral<int64_t>());
  std::string formatted = http::formatHttpDate(anyTime);
  // Seconds since the epoch at the starts of year 0000 and year 10000, so the half-open test below
  // matches the years 0000..9999; times outside are still formatted but not read back.
  constexpr int64_t kYear0 = -62167219200, kYear10000 = 253402300800;
  if (anyTime >= kYear0 && anyTime < kYear10000) {
    auto back = http::parseHttpDate(formatted);
    check(back.has_value() && *back == anyTime);
  }

  http::Headers headers;
  static const char* kNames[] = {"If-Match", "If-None-Match", "If-Modified-Since",
                                 "If-Unmodified-Since", "If-Range"};
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 5);
  for (size_t i = 0; i < count; ++i) {
    // Names are drawn with repeats, so the same conditional header can appear more than once.
    headers.add(kNames[in.ConsumeIntegralInRange<size_t>(0, 4)], in.ConsumeRandomLengthString(80));
  }
  const std::string etag = in.ConsumeRandomLengthString(40);
  std::optional<std::time_t> modTime;
  if (in.ConsumeBool()) modTime = static_cast<std::time_t>(in.ConsumeIntegral<int64_t>());
  static const char* kMethods[] = {"GET", "HEAD", "PUT", "DELETE"};
  const char* method = kMethods[in.ConsumeIntegralInRange<size_t>(0, 3)];
  http::PreconditionResult result = http::evaluatePreconditions(headers, etag, modTime, method);
  // With no conditional header at all, the request must go ahead and a Range must be honoured.
  if (count == 0)
    check(result.outcome == http::PreconditionOutcome::kProceed && result.rangeAllowed);
  // Not-modified answers exist only for reads.
  if (result.outcome == http::PreconditionOutcome::kNotModified) {
    check(std::string(method) == "GET" || std::string(method) == "HEAD");
  }
  (void)http::etagListMatchesStrong(date, etag);
  (void)http::etagListMatchesWeak(date, etag);
  return 0;
}
