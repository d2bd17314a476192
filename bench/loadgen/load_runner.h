// Runs a load: Options::connections workers, each on its own keep-alive connection and thread,
// sending the chosen operation until the duration or the count is reached.
#pragma once

#include "options.h"
#include "run_result.h"

namespace varnoke::bench {

// Drives get, put, head, delete, list or mkbucket as `options` says and returns the figures
// (the generator's CPU use and server figures are filled in by the caller).
RunResult runLoad(const Options& options);

// Multipart uploads of Options::size bytes each (Options::count of them, one after another):
// initiate, upload Options::partSize parts over Options::connections connections in
// parallel, complete. Rates and latencies count whole uploads, completion included.
RunResult runMultipart(const Options& options);

}  // namespace varnoke::bench
