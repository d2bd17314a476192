// Conditional request headers (If-Match, If-Unmodified-Since, If-None-Match,
// If-Modified-Since, If-Range) evaluated against a representation's entity tag and time.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "http/headers.h"

namespace varnoke::http {

enum class PreconditionOutcome {
  kProceed,             // serve the content
  kNotModified,         // answer 304
  kPreconditionFailed,  // answer 412
};

struct PreconditionResult {
  PreconditionOutcome outcome = PreconditionOutcome::kProceed;
  // False when an If-Range does not match: the Range header must then be ignored.
  bool rangeAllowed = true;
};

// Evaluates the request's conditional headers in the standard order:
//  1. If-Match (strong comparison, "*" matches); only without it If-Unmodified-Since.
//     Failure: kPreconditionFailed.
//  2. If-None-Match (weak comparison, "*" matches): a match gives kNotModified for GET and
//     HEAD and kPreconditionFailed for other methods; only without it If-Modified-Since
//     (GET and HEAD only): not modified since gives kNotModified.
//  3. If-Range (GET and HEAD only): a strong entity-tag match or a date equal to the
//     modification time allows the Range; anything else disallows it.
// `etag` is the reply's ETag header value, quoted, possibly "W/"-prefixed, empty for none.
// `modTime` is the modification time in seconds; nullopt or 0 (the Unix epoch) means
// unknown, so the date headers are not used. Unreadable dates are ignored.
PreconditionResult evaluatePreconditions(const Headers& request, std::string_view etag,
                                         std::optional<std::time_t> modTime,
                                         std::string_view method = "GET");

// True when the comma-separated entity-tag list holds "*" or an entity tag strongly equal to
// `etag` (both opaque tags equal and neither weak). An empty list holds nothing.
bool etagListMatchesStrong(std::string_view list, std::string_view etag);

// True when the comma-separated entity-tag list holds "*" or an entity tag weakly equal to
// `etag` (opaque tags equal, "W/" prefixes ignored). An empty list holds nothing.
bool etagListMatchesWeak(std::string_view list, std::string_view etag);

}  // namespace varnoke::http
