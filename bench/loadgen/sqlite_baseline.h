// The floor a listing is measured against: the same rows read by a bare SQLite range scan of
// a copy of the objects table clustered on (bucket, key) (WITHOUT ROWID).
#pragma once

#include <string>

#include "options.h"

namespace varnoke::bench {

// Copies the objects of Options::bucket from the service's database (Options::dbPath, opened
// read-only) into a clustered table in Options::scratchPath, then times Options::count scans
// (default 5, after one warm-up) of the rows under Options::keyPrefix reading key, size, etag
// and last_modified; the same scans of the service's own table are timed for comparison.
// Returns one JSON object, or {"error": ...}.
std::string runSqliteBaseline(const Options& options);

}  // namespace varnoke::bench
