/*
 * Maps an operation and its number n onto an S3 request. keyFor picks the key by cycling through
 * the configured key range, planRequest fills in the method, encoded path and canonical query, and
 * sendSigned signs that request, appends its extra header lines and hands it to the connection
 * with a body span. Bodies of any size draw on one pseudo-random 1 MiB buffer built on first use.
 */
#include "s3_requests.h"

#include <vector>

#include <fmt/format.h>

namespace varnoke::bench {
namespace {

constexpr size_t kBodyBuffer = 1 << 20;

std::vector<char> makeBodyBuffer() {
  std::vector<char> bytes(kBodyBuffer);
  uint64_t x = 0x9e3779b97f4a7c15ull;  // xorshift64: incompressible, reproducible
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each step keeps only the top byte of the 64-bit state.
    c = static_cast<char>(x >> 56);
  }
  return bytes;
}

}  // namespace

std::span<const char> bodyBytes() {
  // A function-local static is built once, on the first call, even when several workers make that
  // call at the same time.
  static const std::vector<char> bytes = makeBodyBuffer();
  return bytes;
}

bool isSuccess(int status) { return status >= 200 && status < 300; }

std::string objectPath(std::string_view bucket, std::string_view key) {
  // The bucket is encoded with '/' turned into %2F, while the key keeps its slashes, so the key
  // "a/b" stays two path segments.
  return fmt::format("/{}/{}", uriEncode(bucket, false), uriEncode(key, true));
}

std::string keyFor(const Options& options, uint64_t n) {
  // e.g. prefix "k", offset 100, keys 10 and n = 23 give "k103".
  return options.keyPrefix + std::to_string(options.keyOffset + n % options.keys);
}

S3Request planRequest(const Options& options, uint64_t n) {
  S3Request request;
  switch (options.op) {
    case Operation::kGet:
      request.method = "GET";
      request.path = objectPath(options.bucket, keyFor(options, n));
      if (!options.range.empty()) request.headerLines = fmt::format("Range: {}\r\n", options.range);
      break;
    case Operation::kHead:
      request.method = "HEAD";
      request.path = objectPath(options.bucket, keyFor(options, n));
      break;
    case Operation::kPut:
      request.method = "PUT";
      request.path = objectPath(options.bucket, keyFor(options, n));
      request.bodySize = options.size;
      break;
    case Operation::kDelete:
      request.method = "DELETE";
      request.path = objectPath(options.bucket, keyFor(options, n));
      break;
    case Operation::kList:
      request.method = "GET";
      request.path = fmt::format("/{}", uriEncode(options.bucket, false));
      if (!options.delimiter.empty()) {
        // "delimiter" sorts before "prefix", so writing it first keeps the query in the canonical
        // order the signer needs; the trailing '&' joins it to the prefix pair.
        request.query = fmt::format("delimiter={}&", uriEncode(options.delimiter, false));
      }
      request.query += fmt::format("prefix={}", uriEncode(options.keyPrefix, false));
      request.countKeys = true;
      break;
    case Operation::kMakeBucket:
      request.method = "PUT";
      request.path = fmt::format("/{}", uriEncode(options.bucket, false));
      break;
    case Operation::kMultipart:
      break;  // built step by step in multipart_upload.cpp
  }
  return request;
}

HttpReply sendSigned(HttpConnection& connection, SigV4Signer& signer, const S3Request& request,
                     bool keepBody, std::span<const char> body) {
  // The signer returns only the three signed headers; request.headerLines (such as Range) are
  // appended afterwards and are not covered by the signature.
  std::string headers = signer.sign(request.method, request.path, request.query);
  headers += request.headerLines;
  std::string target = request.target();
  HttpRequest http;
  http.method = request.method;
  http.target = target;
  http.headerLines = headers;
  http.bodySize = request.bodySize;
  // An empty span selects the shared buffer from bodyBytes().
  http.body = body.empty() ? bodyBytes() : body;
  http.keepBody = keepBody;
  http.countKeys = request.countKeys;
  return connection.exchange(http);
}

}  // namespace varnoke::bench
