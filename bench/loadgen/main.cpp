// varnoke-loadgen: the benchmark load generator. Drives an S3 endpoint (or any HTTP server
// that ignores the signature, such as a static file server) with signed requests over
// keep-alive connections and prints the run's figures as one JSON object.
#include <cstdio>

#include <signal.h>
#include <sys/resource.h>

#include "discard_server.h"
#include "load_runner.h"
#include "options.h"
#include "process_sampler.h"
#include "sqlite_baseline.h"

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnoke::bench;
  Options options;
  if (std::string error = parseOptions(argc, argv, options); !error.empty()) {
    std::fprintf(stderr, "varnoke-loadgen: %s\n%s", error.c_str(), usageText());
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (options.mode == Mode::kServeDiscard) return serveDiscard(options);
  if (options.mode == Mode::kSqliteBaseline) {
    std::string json = runSqliteBaseline(options);
    std::printf("%s\n", json.c_str());
    return json.find("\"error\"") == std::string::npos ? 0 : 1;
  }

  ProcessSampler sampler(options.pids, options.resetHwm);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  sampler.start();
  RunResult result = options.op == Operation::kMultipart ? runMultipart(options) : runLoad(options);
  result.server = sampler.stop();
  getrusage(RUSAGE_SELF, &after);
  result.sampled = !options.pids.empty();
  result.pids = options.pids;
  result.loadgenUserSeconds = seconds(after.ru_utime) - seconds(before.ru_utime);
  result.loadgenSystemSeconds = seconds(after.ru_stime) - seconds(before.ru_stime);
  std::printf("%s\n", resultJson(result).c_str());
  return result.ops > 0 ? 0 : 1;
}
