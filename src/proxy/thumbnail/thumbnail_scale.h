// Drawing a thumbnail from a picture's rows as a decoder delivers them, with the approximate
// bilinear kernel, one thumbnail row at a time, so that the whole picture is never held:
// rows that come in order need only the two last ones; rows that come out of order (an
// interlaced picture) keep only those the thumbnail samples. Internal to the thumbnail module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace varnoke::proxy {

enum class PixelLayout : uint8_t {
  kGray,     // 1 byte per pixel
  kRgb,      // 3 bytes per pixel
  kRgba,     // 4 bytes per pixel, straight (not premultiplied) alpha
  kIndexed,  // 1 byte per pixel: an index into the picture's palette
};

size_t bytesPerPixel(PixelLayout layout);

// The rows a decoder delivers: `height` rows of `width` pixels, no padding.
struct SourceRows {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout = PixelLayout::kRgb;
  // kIndexed only: straight RGBA per index. Entries a file does not define are opaque black,
  // so an index beyond a short palette shows as black rather than failing the picture.
  std::array<std::array<uint8_t, 4>, 256> palette = opaqueBlackPalette();
  // Whether each row comes once, top to bottom. Otherwise rows come in any order, some more
  // than once (the passes of an interlaced PNG fill a row in steps).
  bool inOrder = true;

  size_t rowBytes() const { return size_t{width} * bytesPerPixel(layout); }
  static std::array<std::array<uint8_t, 4>, 256> opaqueBlackPalette();
};

// Receives the thumbnail's rows, top to bottom: `width` RGBA pixels each, colours
// premultiplied by alpha. False stops the drawing.
class RgbaRowSink {
 public:
  virtual ~RgbaRowSink() = default;
  virtual bool takeRow(const uint8_t* rgba) noexcept = 0;
};

// Draws the whole picture over the whole of a fully transparent `width` x `height` thumbnail:
// every thumbnail pixel blends the four source pixels nearest to its centre (so shrinking
// samples rather than averages, and enlarging interpolates), working on 16-bit premultiplied
// colours and truncating to 8 bits. Not thread-safe; the calls never throw.
class RowScaler {
 public:
  // The memory a scaler for these rows and this thumbnail takes, all of it made by make().
  static uint64_t memoryBytes(const SourceRows& rows, uint32_t width, uint32_t height);
  // A scaler handing its rows to `sink` (which must outlive it); null when its memory cannot
  // be had. Both sizes must be non-zero.
  static std::unique_ptr<RowScaler> make(const SourceRows& rows, uint32_t width, uint32_t height,
                                         RgbaRowSink& sink);

  // Where the decoder puts source row `y` (rowBytes() bytes). A row the thumbnail does not
  // sample may share its buffer with others.
  uint8_t* rowBuffer(uint32_t y) noexcept;
  // Source row `y` is in its buffer. In order, the thumbnail rows that need it no further are
  // drawn and handed on. False when the sink stopped.
  bool rowDone(uint32_t y) noexcept;
  // After the last row: draws what is left (out of order: every thumbnail row). False when
  // the sink stopped or rows are missing.
  bool finish() noexcept;

 private:
  // Where one thumbnail coordinate samples the source along one axis: the two neighbouring
  // source positions and the weight of each.
  struct Tap {
    uint32_t first;
    uint32_t second;
    double firstWeight;
    double secondWeight;
  };

  RowScaler(const SourceRows& rows, uint32_t width, uint32_t height, RgbaRowSink& sink);
  static std::vector<Tap> taps(uint32_t sourceLength, uint32_t targetLength);
  bool allocate() noexcept;
  uint8_t* slot(uint32_t y) const;
  // Source row `sourceRow` blended across the thumbnail's columns, from the two kept or made
  // now in place of the one that is not `keep`.
  const double* across(uint32_t sourceRow, uint32_t keep) noexcept;
  bool drawRow(const Tap& y) noexcept;

  SourceRows rows_;
  uint32_t width_;
  uint32_t height_;
  RgbaRowSink& sink_;
  std::vector<Tap> xs_;
  std::vector<Tap> ys_;
  // In order: two slots, row y in slot y % 2. Out of order: a slot per sampled row (slotOf_),
  // and the last slot for the rest.
  std::vector<int32_t> slotOf_;
  std::unique_ptr<uint8_t[]> store_;
  std::unique_ptr<uint8_t[]> out_;  // one thumbnail row
  // Two source rows blended across (4 doubles per thumbnail column each), and which rows.
  std::unique_ptr<double[]> across_;
  int64_t acrossRow_[2] = {-1, -1};
  size_t next_ = 0;  // the next thumbnail row to draw
};

}  // namespace varnoke::proxy
