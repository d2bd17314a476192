/*
 * Hands the decoder picture bytes on request: memory reads return views into the span, clipped at
 * its end, while file reads pread into one buffer made at the first read.
 */
#include "proxy/thumbnail/thumbnail_source.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include <unistd.h>

namespace varnoke::proxy {

std::span<const uint8_t> MemoryPictureSource::readAt(uint64_t offset, size_t max) {
  if (offset >= bytes_.size()) return {};
  return bytes_.subspan(static_cast<size_t>(offset),
                        static_cast<size_t>(std::min<uint64_t>(max, bytes_.size() - offset)));
}

std::span<const uint8_t> FilePictureSource::readAt(uint64_t offset, size_t max) {
  if (offset >= size_ || max == 0) return {};
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]);
    if (!buffer_) return {};
  }
  // Capped by the buffer and the declared size, so a file grown meanwhile is never read past
  // size_.
  const size_t want = static_cast<size_t>(std::min<uint64_t>({max, kBufferBytes, size_ - offset}));
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer_.get(), want, static_cast<off_t>(offset));
    // An interrupted pread is retried; end of file or another error gives an empty view.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    return {buffer_.get(), static_cast<size_t>(n)};
  }
}

}  // namespace varnoke::proxy
