// A notification endpoint for benchmarks: an HTTP/1.1 server on 127.0.0.1 that answers every
// request with an empty 200 and discards the body, as fast as the service can post.
#pragma once

#include "options.h"

namespace varnoke::bench {

// Listens on 127.0.0.1:Options::port (0: a free port), prints {"port": P} on a line, serves
// until SIGTERM or SIGINT or Options::maxSeconds, then prints {"requests": N} and returns 0.
int serveDiscard(const Options& options);

}  // namespace varnoke::bench
