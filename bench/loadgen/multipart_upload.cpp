// The multipart operation of the load generator: initiate, parts in parallel, complete.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "http_connection.h"
#include "load_runner.h"
#include "s3_requests.h"
#include "sigv4_signer.h"

namespace varnoke::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Wall time in seconds from `start`, on the monotonic clock.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The text between <Tag> and </Tag> in `xml`, or empty.
std::string elementText(std::string_view xml, std::string_view tag) {
  std::string open, close;
  open.append("<").append(tag).append(">");
  close.append("</").append(tag).append(">");
  size_t start = xml.find(open);
  if (start == std::string_view::npos) return {};
  start += open.size();
  size_t end = xml.find(close, start);
  if (end == std::string_view::npos) return {};
  return std::string(xml.substr(start, end - start));
}

// Each worker's connection and signer are reused across all uploads of the run. HttpConnection has
// deleted copies, so it is held by pointer to fit in a vector.
struct Worker {
  std::unique_ptr<HttpConnection> connection;
  std::unique_ptr<SigV4Signer> signer;
};

// Shared by the part threads of one upload. Each etags slot is written only by the thread that
// claimed that index, and the mutex guards only `error`.
struct UploadState {
  std::string path;
  std::string uploadId;
  uint64_t size = 0;
  uint64_t partSize = 0;
  uint64_t parts = 0;
  std::atomic<uint64_t> nextPart{0};
  std::atomic<bool> failed{false};
  std::vector<std::string> etags;
  std::mutex mutex;
  std::string error;
};

// The exchange under the lock keeps the first failure's text; later failures are dropped.
void fail(UploadState& state, std::string text) {
  std::lock_guard lock(state.mutex);
  if (!state.failed.exchange(true)) state.error = std::move(text);
}

void uploadParts(Worker& worker, UploadState& state) {
  for (;;) {
    uint64_t index = state.nextPart.fetch_add(1);
    // An index is claimed before `failed` is checked, so once any part fails, the other threads
    // stop taking parts.
    if (index >= state.parts || state.failed) return;
    S3Request request;
    request.method = "PUT";
    request.path = state.path;
    request.query =
        fmt::format("partNumber={}&uploadId={}", index + 1, uriEncode(state.uploadId, false));
    // The last part takes the remainder: a 10 MiB upload with 4 MiB parts has 3 parts, and index 2
    // sends min(4, 10 - 8) = 2 MiB.
    request.bodySize = std::min(state.partSize, state.size - index * state.partSize);
    HttpReply reply = sendSigned(*worker.connection, *worker.signer, request);
    if (!isSuccess(reply.status) || reply.etag.empty()) {
      return fail(state, fmt::format("part {}: {} {}", index + 1, reply.status,
                                     reply.status ? reply.body : reply.error));
    }
    state.etags[index] = reply.etag;
  }
}

std::string completionDocument(const std::vector<std::string>& etags) {
  std::string xml = "<CompleteMultipartUpload>";
  for (size_t i = 0; i < etags.size(); ++i) {
    xml += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", i + 1, etags[i]);
  }
  return xml + "</CompleteMultipartUpload>";
}

// One whole upload; returns the failure text, empty on success. `completeSeconds` gets the
// time the completion request took.
std::string uploadOnce(std::vector<Worker>& workers, const Options& options, uint64_t n,
                       double& completeSeconds) {
  UploadState state;
  state.path = objectPath(options.bucket, keyFor(options, n));
  state.size = options.size;
  state.partSize = options.partSize;
  // Rounds up and keeps at least one part, so a size of 0 still uploads one empty part.
  state.parts = std::max<uint64_t>(1, (options.size + options.partSize - 1) / options.partSize);
  state.etags.resize(state.parts);

  Worker& first = workers.front();
  S3Request initiate{"POST", state.path, "uploads=", "", 0, false};
  // Initiation and completion go over the first worker's connection; the upload id is taken from
  // the reply body.
  HttpReply reply = sendSigned(*first.connection, *first.signer, initiate, true);
  state.uploadId = elementText(reply.body, "UploadId");
  if (!isSuccess(reply.status) || state.uploadId.empty()) {
    return fmt::format("initiate: {} {}", reply.status,
                       reply.status ? reply.body.substr(0, 300) : reply.error);
  }

  std::vector<std::thread> threads;
  // Every worker gets its own thread per upload, and all are joined before completion starts.
  for (Worker& w : workers) threads.emplace_back(uploadParts, std::ref(w), std::ref(state));
  for (std::thread& t : threads) t.join();
  if (state.failed) return state.error;

  // Parts are listed in order from 1, each with its ETag exactly as received.
  std::string document = completionDocument(state.etags);
  S3Request complete{
      "POST", state.path,      fmt::format("uploadId={}", uriEncode(state.uploadId, false)),
      "",     document.size(), false};
  // The completion is timed on its own so its share of the upload time can be reported.
  Clock::time_point start = Clock::now();
  reply = sendSigned(*first.connection, *first.signer, complete, true, document);
  completeSeconds = secondsSince(start);
  // A completion can fail after its 200 head: the error then is the reply document.
  if (!isSuccess(reply.status) || reply.body.find("<Error>") != std::string::npos) {
    return fmt::format("complete: {} {}", reply.status,
                       reply.status ? reply.body.substr(0, 300) : reply.error);
  }
  return {};
}

}  // namespace

RunResult runMultipart(const Options& options) {
  RunResult result;
  result.op = "multipart";
  result.connections = options.connections;
  result.target = fmt::format("{}:{}", options.host, options.port);
  std::vector<Worker> workers(options.connections);
  for (Worker& w : workers) {
    w.connection = std::make_unique<HttpConnection>(options.host, options.port);
    w.signer = std::make_unique<SigV4Signer>(options.accessKey, options.secretKey, options.region,
                                             w.connection->hostHeader());
  }
  (void)bodyBytes();
  // Without --count, uploads run until the time limit.
  uint64_t uploads = options.count ? options.count : UINT64_MAX;
  double limit =
      options.duration > 0 ? std::min(options.duration, options.maxSeconds) : options.maxSeconds;
  double completeTotal = 0;
  Clock::time_point start = Clock::now();
  // The time is checked only before each upload, so the last upload can run past the limit.
  for (uint64_t n = 0; n < uploads && secondsSince(start) < limit; ++n) {
    Clock::time_point uploadStart = Clock::now();
    double completeSeconds = 0;
    std::string error = uploadOnce(workers, options, n, completeSeconds);
    // Failed uploads also add a latency sample.
    result.latenciesMs.push_back(static_cast<float>(secondsSince(uploadStart) * 1000));
    if (error.empty()) {
      ++result.ops;
      result.bytes += options.size;
      completeTotal += completeSeconds;
    } else if (++result.errors == 1) {
      result.firstError = std::move(error);
    }
  }
  result.seconds = secondsSince(start);
  result.extra.emplace_back(
      "complete_ms_mean", result.ops ? completeTotal / static_cast<double>(result.ops) * 1000 : 0);
  result.extra.emplace_back("part_size", static_cast<double>(options.partSize));
  return result;
}

}  // namespace varnoke::bench
