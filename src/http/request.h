// An HTTP request as every handler sees it: plain C++, no Beast. The connection fills it;
// the front dispatcher may rewrite `path` and the Host header; the S3 layer may replace the
// body with a pre-read copy and records its request variables in `vars`.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "http/headers.h"

namespace varnoke::http {

class PeerCredentials;
class FormValues;

// Query parameters in the order given, names and values percent-decoded ("+" is a space).
class QueryParams {
 public:
  using Param = std::pair<std::string, std::string>;
  QueryParams() = default;
  explicit QueryParams(std::vector<Param> params) : params_(std::move(params)) {}

  bool has(std::string_view name) const;
  // First value of the name, or the empty text.
  std::string get(std::string_view name) const;
  const std::string* find(std::string_view name) const;
  std::vector<Param>::const_iterator begin() const { return params_.begin(); }
  std::vector<Param>::const_iterator end() const { return params_.end(); }
  size_t size() const { return params_.size(); }
  bool empty() const { return params_.empty(); }

 private:
  std::vector<Param> params_;
};

// A request body as a stream. Not thread-safe; one reader at a time.
class BodyReader {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~BodyReader() = default;

  // Reads up to `size` bytes into `buf`: the count read, 0 at the end of the body. Fails on
  // a broken connection, a malformed transfer encoding, or a passed deadline (then the
  // error's sysErrno is ETIMEDOUT).
  virtual Result<size_t> read(char* buf, size_t size) = 0;

  // Bounds every later read by `deadline` (none: wait for ever). Readers that do not wait on
  // anything ignore it.
  virtual void setDeadline(std::optional<Clock::time_point> deadline) { (void)deadline; }
};

// A body held in memory (or empty).
class StringBodyReader : public BodyReader {
 public:
  explicit StringBodyReader(std::string data = {}) : data_(std::move(data)) {}
  Result<size_t> read(char* buf, size_t size) override;
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads a body to its end into a string, failing when it grows beyond `limit` bytes.
Result<std::string> readAll(BodyReader& body, size_t limit);

struct Request {
  std::string method;      // as received, e.g. "GET"
  std::string target;      // the raw request-target
  std::string rawPath;     // target before "?", not decoded
  std::string rawQuery;    // target after "?", not decoded (empty when none)
  std::string path;        // rawPath percent-decoded ("+" stays "+")
  QueryParams query;
  Headers headers;
  std::string peer;        // remote address and port, "127.0.0.1:54321" or "[::1]:54321"
  // The owner of the peer's socket, looked up on demand (http/peer_credentials.h); owned by
  // the connection. Null for requests that did not come from a socket.
  PeerCredentials* peerCredentials = nullptr;
  int versionMajor = 1;
  int versionMinor = 1;

  // Content-Length as the parser read it, when the request has one; chunked bodies have none.
  std::optional<uint64_t> contentLength;
  bool chunked = false;

  // The form once read (http/form_values.h): a body is read once, and every later reader of
  // the form gets the same values. Spill files of its file parts go with the request.
  std::shared_ptr<FormValues> parsedForm;

  // Per-request variables (the S3 layer's request id, authentication results, ...).
  std::map<std::string, std::string, std::less<>> vars;

  // The body. Never null.
  BodyReader& body() { return *body_; }
  void setBody(BodyReader* reader) { body_ = reader; }
  // Replaces the body by one the request owns from now on.
  void replaceBody(std::unique_ptr<BodyReader> reader) {
    ownedBody_ = std::move(reader);
    body_ = ownedBody_.get();
  }
  std::string var(std::string_view name) const {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  }
  bool isHead() const { return method == "HEAD"; }

 private:
  std::unique_ptr<BodyReader> ownedBody_ = std::make_unique<StringBodyReader>();
  BodyReader* body_ = ownedBody_.get();
};

}  // namespace varnoke::http
