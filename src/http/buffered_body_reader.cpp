/*
 * Wraps a BodyReader with a buffer of fixed capacity, allocated on first use, that fill() compacts
 * and tops up from the inner reader. readLine, peek/skip and readUntil consume from it by
 * advancing pos_ toward end_, and read() drains it before reading the inner reader directly. A
 * line longer than what one buffer holds is gathered in line_. innerEnded_ records that the inner
 * reader reported the end, which fill() and read() check before reading it.
 */
#include "http/buffered_body_reader.h"

#include <algorithm>
#include <cstring>

namespace varnoke::http {
namespace {

// How many bytes at the end of `data` may be the start of `delimiter`, which is not in it.
size_t possibleDelimiterStart(std::string_view data, std::string_view delimiter) {
  // Tries the longest delimiter prefix first: data "abc--" with delimiter "--X" gives k = min(2,
  // 5) = 2, and "abc--" ends with "--", so 2.
  for (size_t k = std::min(delimiter.size() - 1, data.size()); k > 0; --k)
    if (data.ends_with(delimiter.substr(0, k))) return k;
  return 0;
}

}  // namespace

BufferedBodyReader::BufferedBodyReader(BodyReader& inner, size_t capacity)
    : inner_(inner), capacity_(std::max<size_t>(capacity, 1)) {}

void BufferedBodyReader::setDeadline(std::optional<Clock::time_point> deadline) {
  inner_.setDeadline(deadline);
}

Result<bool> BufferedBodyReader::fill() {
  if (innerEnded_) return false;
  if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(capacity_);
  // Compacting first gives the inner read all the space freed by consumed bytes.
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  // A full buffer with nothing consumed cannot grow; true still reports that bytes are at hand.
  if (end_ == capacity_) return true;
  auto n = inner_.read(buf_.get() + end_, capacity_ - end_);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) {
    innerEnded_ = true;
    return false;
  }
  // Clamped so an inner count larger than the space offered cannot push end_ past capacity_.
  end_ += std::min(*n, capacity_ - end_);
  return true;
}

Result<BufferedBodyReader::Line> BufferedBodyReader::readLine(size_t limit) {
  line_.clear();
  for (;;) {
    if (pos_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return Line{line_, LineEnd::kEndOfBody};
    }
    const char* start = buf_.get() + pos_;
    const size_t avail = end_ - pos_;
    const void* lf = std::memchr(start, '\n', avail);
    size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : avail;
    // With limit 4, three bytes gathered and take 5, take becomes 1, so the text is exactly 4
    // bytes.
    if (line_.size() + take > limit) {
      take = limit - line_.size();
      line_.append(start, take);
      pos_ += take;
      return Line{line_, LineEnd::kTooLong};
    }
    // Only a line with nothing gathered yet can be viewed in place; the view lasts until the next
    // fill compacts the buffer.
    if (lf && line_.empty()) {
      // The whole line is in the buffer: hand it out from there.
      pos_ += take + 1;
      return Line{std::string_view(start, take), LineEnd::kNewline};
    }
    // No newline yet: the rest is copied out, since the next fill moves or overwrites it.
    line_.append(start, take);
    pos_ += take;
    if (lf) {
      ++pos_;
      return Line{line_, LineEnd::kNewline};
    }
  }
}

Result<std::string_view> BufferedBodyReader::peek(size_t n) {
  n = std::min(n, capacity_);
  // Capping n at the capacity keeps this loop from waiting for more than the buffer can hold.
  while (end_ - pos_ < n) {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return std::string_view(buf_.get() + pos_, std::min(n, end_ - pos_));
}

void BufferedBodyReader::skip(size_t n) { pos_ += std::min(n, end_ - pos_); }

Result<BufferedBodyReader::Run> BufferedBodyReader::readUntil(std::string_view delimiter) {
  for (;;) {
    std::string_view avail(buf_.get() + pos_, end_ - pos_);
    if (!avail.empty()) {
      const void* hit = ::memmem(avail.data(), avail.size(), delimiter.data(), delimiter.size());
      if (hit) {
        size_t before = static_cast<size_t>(static_cast<const char*>(hit) - avail.data());
        pos_ += before;
        return Run{avail.substr(0, before), true};
      }
      // At the end of the body no delimiter can complete: everything goes out.
      size_t give =
          innerEnded_ ? avail.size() : avail.size() - possibleDelimiterStart(avail, delimiter);
      if (give > 0) {
        pos_ += give;
        return Run{avail.substr(0, give), false};
      }
    } else if (innerEnded_) {
      return Run{{}, false};
    }
    auto more = fill();
    if (!more) return std::unexpected(more.error());
  }
}

Result<size_t> BufferedBodyReader::read(char* buf, size_t size) {
  if (size == 0) return size_t{0};
  if (pos_ < end_) {
    size_t n = std::min(size, end_ - pos_);
    std::memcpy(buf, buf_.get() + pos_, n);
    pos_ += n;
    return n;
  }
  if (innerEnded_) return size_t{0};
  // Nothing buffered: large payloads go straight into the caller's memory.
  auto got = inner_.read(buf, size);
  if (!got) return got;
  size_t n = std::min(*got, size);
  if (n == 0) innerEnded_ = true;
  return n;
}

}  // namespace varnoke::http
