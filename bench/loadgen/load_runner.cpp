/*
 * Runs a fixed-rate-free load: runLoad starts one thread per connection running work, all sharing
 * one SharedRun. Each worker builds its connection and signer, counts down `ready`, then waits on
 * `go`. Because of this, no request starts before runLoad has set the deadline. Workers claim
 * request numbers from the atomic `next`, so --count caps the total across all workers. Each keeps
 * its tallies and latencies locally and merges them into `result` under the mutex once, at the
 * end.
 */
#include "load_runner.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "http_connection.h"
#include "s3_requests.h"
#include "sigv4_signer.h"

namespace varnoke::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxTransportFailures = 50;  // a worker whose server is gone stops

struct SharedRun {
  SharedRun(const Options& o) : options(o), ready(o.connections) {}

  const Options& options;
  // Written by runLoad before go.count_down and read only after go.wait, so the latch orders the
  // write before every read.
  Clock::time_point deadline;
  std::atomic<uint64_t> next{0};
  std::latch ready;
  std::latch go{1};
  std::mutex mutex;
  RunResult result;
};

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Only the first failure's text is kept: the reply body excerpt for an HTTP error, or the
// transport error when status is 0.
void recordFailure(SharedRun& run, const HttpReply& reply, const S3Request& request) {
  std::lock_guard lock(run.mutex);
  ++run.result.errors;
  if (run.result.errors == 1) {
    run.result.firstErrorStatus = reply.status;
    run.result.firstError = fmt::format("{} {}: {}", request.method, request.target(),
                                        reply.status ? reply.body : reply.error);
  }
}

void work(SharedRun& run) {
  const Options& options = run.options;
  HttpConnection connection(options.host, options.port);
  SigV4Signer signer(options.accessKey, options.secretKey, options.region, connection.hostHeader());
  std::vector<float> latencies;
  latencies.reserve(1 << 16);
  uint64_t ops = 0, bytes = 0, listKeys = 0;
  int transportFailures = 0;
  run.ready.count_down();
  run.go.wait();
  for (;;) {
    if (Clock::now() >= run.deadline) break;
    // Each n is handed out once. With count 100 and 8 workers, exactly numbers 0 to 99 are planned
    // between them.
    uint64_t n = run.next.fetch_add(1);
    if (options.count && n >= options.count) break;
    S3Request request = planRequest(options, n);
    Clock::time_point start = Clock::now();
    HttpReply reply = sendSigned(connection, signer, request);
    latencies.push_back(static_cast<float>(millisecondsSince(start)));
    if (isSuccess(reply.status)) {
      ++ops;
      // PUT counts the bytes it sent; every other operation counts reply body bytes read.
      bytes += request.method == "PUT" ? request.bodySize : reply.bodyBytes;
      // Holds the last successful reply's key count; workers are merged by maximum.
      listKeys = reply.keyCount;
    } else {
      recordFailure(run, reply, request);
      // Only transport failures count toward the limit; HTTP error statuses never stop a worker.
      if (reply.status == 0 && ++transportFailures >= kMaxTransportFailures) break;
    }
  }
  std::lock_guard lock(run.mutex);
  run.result.ops += ops;
  run.result.bytes += bytes;
  run.result.listKeys = std::max(run.result.listKeys, listKeys);
  run.result.latenciesMs.insert(run.result.latenciesMs.end(), latencies.begin(), latencies.end());
}

}  // namespace

RunResult runLoad(const Options& options) {
  SharedRun run(options);
  (void)bodyBytes();  // built before the clock starts
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < options.connections; ++i) workers.emplace_back(work, std::ref(run));
  run.ready.wait();
  // A duration of 0 means a count-limited run, still capped by maxSeconds: duration 30 with
  // maxSeconds 600 gives 30.
  double limit =
      options.duration > 0 ? std::min(options.duration, options.maxSeconds) : options.maxSeconds;
  Clock::time_point start = Clock::now();
  run.deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
  run.go.count_down();
  for (std::thread& t : workers) t.join();
  // Measured from the release of the workers to the last join, so connection setup is excluded.
  run.result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.result.op = operationName(options.op);
  run.result.connections = options.connections;
  run.result.target = fmt::format("{}:{}", options.host, options.port);
  return std::move(run.result);
}

}  // namespace varnoke::bench
