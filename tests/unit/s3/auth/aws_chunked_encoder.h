// Test-side encoder of aws-chunked bodies and readers that stress the decoders' boundaries.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.h"
#include "http/request.h"
#include "s3/auth/chunked_payload.h"

namespace varnoke::s3::auth::testing {

using Trailers = std::vector<std::pair<std::string, std::string>>;

// Signed chunks (with the final zero-size chunk), chained from key.seedSignature. With
// `trailers` given, the body takes the signed-trailer form.
inline std::string encodeSignedChunks(const ChunkSigningKey& key,
                                      const std::vector<std::string>& chunks,
                                      const Trailers* trailers = nullptr) {
  std::string out;
  std::string previous = key.seedSignature;
  auto addChunk = [&](const std::string& data) {
    std::string signature = chunkSignature(key, previous, sha256Hex(data));
    out += fmt::format("{:x};chunk-signature={}\r\n", data.size(), signature);
    out += data;
    previous = signature;
  };
  for (const std::string& data : chunks) {
    addChunk(data);
    out += "\r\n";
  }
  addChunk("");
  if (!trailers) return out + "\r\n";
  std::string canonical;
  for (const auto& [name, value] : *trailers) {
    out += name + ":" + value + "\r\n";
    canonical += name + ":" + value + "\n";
  }
  out += "x-amz-trailer-signature:" + trailerSignature(key, previous, canonical) + "\r\n\r\n";
  return out;
}

// The unsigned-trailer form: "<hex>\r\n<data>\r\n" per chunk, "0\r\n", trailer lines, "\r\n".
inline std::string encodeUnsignedTrailer(const std::vector<std::string>& chunks,
                                         const Trailers& trailers) {
  std::string out;
  for (const std::string& data : chunks) out += fmt::format("{:x}\r\n{}\r\n", data.size(), data);
  out += "0\r\n";
  for (const auto& [name, value] : trailers) out += name + ":" + value + "\r\n";
  return out + "\r\n";
}

// Hands out its data a few bytes at a time (1, 2, ... `maxStep` bytes, cycling), so that every
// line, CRLF and chunk boundary falls between reads somewhere.
class TrickleReader : public http::BodyReader {
 public:
  explicit TrickleReader(std::string data, size_t maxStep = 7)
      : data_(std::move(data)), maxStep_(maxStep) {}
  Result<size_t> read(char* buf, size_t size) override {
    step_ = step_ % maxStep_ + 1;
    size_t n = std::min({size, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t maxStep_;
  size_t pos_ = 0;
  size_t step_ = 0;
};

// Hands out its data, then fails.
class FailingReader : public http::BodyReader {
 public:
  explicit FailingReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> read(char* buf, size_t size) override {
    if (pos_ == data_.size()) return fail("connection reset", ECONNRESET);
    size_t n = std::min(size, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads to the end with a small buffer; the decoded bytes or the failure.
inline Result<std::string> drain(http::BodyReader& reader, size_t bufSize = 1000) {
  std::string out;
  std::vector<char> buf(bufSize);
  for (int guard = 0; guard < 10'000'000; ++guard) {
    auto n = reader.read(buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
  return fail("reader never ended");
}

}  // namespace varnoke::s3::auth::testing
