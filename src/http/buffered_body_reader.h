// A request body read through a buffer, for the decoders that parse a body as it streams in
// (aws-chunked uploads, multipart/form-data): lines up to a bound, runs of bytes up to a
// delimiter such as a multipart boundary, a look ahead without consuming, and bulk reads that
// go straight from the inner reader into the caller's memory once the buffer is empty, so
// large payloads are not copied twice.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/request.h"

namespace varnoke::http {

// Every failure is the inner reader's own, passed on unchanged; what the bytes mean, and so
// which of them are malformed, is the caller's to say. Once the inner reader has reported the
// end of the body it is never read again. Views handed out point into the buffer and stay
// valid until the next call on the reader. Not thread-safe.
class BufferedBodyReader final : public BodyReader {
 public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;

  // `inner` must outlive the reader. The buffer of `capacity` bytes is allocated when first
  // needed, so a body read only through read() never has one.
  explicit BufferedBodyReader(BodyReader& inner, size_t capacity = kDefaultCapacity);

  enum class LineEnd {
    kNewline,    // the line ended with "\n"
    kEndOfBody,  // the body ended first (the text may be empty)
    kTooLong,    // `limit` bytes came without a "\n"; the reader stands inside the line
  };
  struct Line {
    std::string_view text;  // without the "\n"; a "\r" before it is kept
    LineEnd end;
  };
  // Reads through the next "\n". A line of exactly `limit` bytes before its "\n" is not too
  // long; with kTooLong the text holds the first `limit` bytes.
  Result<Line> readLine(size_t limit);

  // The next min(n, bytes left in the body) bytes, without consuming them; `n` at most the
  // capacity. Shorter than `n` only at the end of the body.
  Result<std::string_view> peek(size_t n);
  // Consumes `n` bytes that the last peek() showed.
  void skip(size_t n);

  struct Run {
    std::string_view data;  // consumed bytes, none of them the start of the delimiter
    bool delimited;         // the delimiter follows right after `data`, still unread
  };
  // Reads up to the next `delimiter` (not empty, shorter than the capacity): as much as the
  // buffer holds before it, and without waiting for more input when some is at hand. Bytes
  // at the end of the buffer that may begin the delimiter are held back until it is decided.
  // Result: data, or the delimiter reached (data then possibly empty); empty data without the
  // delimiter means the body ended without it, everything before having been handed out.
  Result<Run> readUntil(std::string_view delimiter);

  // Buffered bytes first; with the buffer empty, reads the inner reader straight into `buf`.
  Result<size_t> read(char* buf, size_t size) override;
  void setDeadline(std::optional<Clock::time_point> deadline) override;

  // Bytes read from the inner reader and not yet consumed.
  size_t buffered() const { return end_ - pos_; }

 private:
  // Moves the unconsumed bytes to the front and reads once more into the space after them.
  // Result: false when the body has ended.
  Result<bool> fill();

  BodyReader& inner_;
  const size_t capacity_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool innerEnded_ = false;
  std::string line_;  // a line that spans more than one fill
};

}  // namespace varnoke::http
