// The figures of one load run and their JSON form, which the benchmark script reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "process_sampler.h"

namespace varnoke::bench {

struct RunResult {
  std::string op;
  std::string target;  // host:port driven
  unsigned connections = 0;
  uint64_t ops = 0;          // operations that got a 2xx reply
  uint64_t errors = 0;       // the others (non-2xx or transport failure)
  int firstErrorStatus = 0;  // 0 when the first failure was a transport failure
  std::string firstError;    // its text or the start of its reply body
  double seconds = 0;        // from the workers' start to the last one's end
  uint64_t bytes = 0;        // body bytes moved by successful operations
  std::vector<float> latenciesMs;
  uint64_t listKeys = 0;                              // list: keys in the last listing
  std::vector<std::pair<std::string, double>> extra;  // op-specific figures
  double loadgenUserSeconds = 0;
  double loadgenSystemSeconds = 0;
  bool sampled = false;  // server figures present
  std::vector<int> pids;
  ProcessFigures server;
};

// One JSON object (single line) with the counts, rates (MB = 10^6 bytes), latency p50/p99/max
// in milliseconds, the generator's CPU use and the sampled server figures.
std::string resultJson(RunResult& result);

}  // namespace varnoke::bench
