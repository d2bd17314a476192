// The bytes of a picture being made into a thumbnail, read as the decoder asks for them: held
// in memory (a remote object read for the purpose), or an open file read piece by piece, so
// that a local file is never held whole. Internal to the thumbnail module and its callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace varnoke::proxy {

class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // The content's length as known when decoding starts.
  virtual uint64_t size() const = 0;
  // Up to `max` bytes from `offset`, as a view valid until the next call. Empty at the end,
  // and when reading fails (a file cut short while it is read then ends early, so its
  // picture reads as truncated).
  virtual std::span<const uint8_t> readAt(uint64_t offset, size_t max) = 0;
};

// Bytes in memory, which must outlive the source. Views point into them: no copies.
class MemoryPictureSource final : public PictureSource {
 public:
  explicit MemoryPictureSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  std::span<const uint8_t> readAt(uint64_t offset, size_t max) override;

 private:
  std::span<const uint8_t> bytes_;
};

// `size` bytes of the open file `fd` (not owned; must stay open), read with pread, so the
// descriptor's position is left alone for serving the file afterwards. Holds one buffer of
// kBufferBytes, made at the first read.
class FilePictureSource final : public PictureSource {
 public:
  static constexpr size_t kBufferBytes = 64 * 1024;
  FilePictureSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const override { return size_; }
  std::span<const uint8_t> readAt(uint64_t offset, size_t max) override;

 private:
  int fd_;
  uint64_t size_;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace varnoke::proxy
