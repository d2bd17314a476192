// The decoded picture that the thumbnail decoders hand over, the RGBA canvas a thumbnail is
// drawn on, and the approximate bilinear scaling from one onto the other. Internal to the
// thumbnail module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace varnoke::proxy {

enum class PixelLayout : uint8_t {
  kGray,     // 1 byte per pixel
  kRgb,      // 3 bytes per pixel
  kRgba,     // 4 bytes per pixel, straight (not premultiplied) alpha
  kIndexed,  // 1 byte per pixel: an index into the picture's palette
};

size_t bytesPerPixel(PixelLayout layout);

// A decoded picture: `height` rows of `width` pixels, with no padding between rows.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout = PixelLayout::kRgb;
  std::unique_ptr<uint8_t[]> pixels;
  // kIndexed only: straight RGBA per index. Entries a file does not define are opaque black,
  // so an index beyond a short palette shows as black rather than failing the picture.
  std::array<std::array<uint8_t, 4>, 256> palette{};

  size_t rowBytes() const { return size_t{width} * bytesPerPixel(layout); }
  uint8_t* row(uint32_t y) { return pixels.get() + y * rowBytes(); }
  const uint8_t* row(uint32_t y) const { return pixels.get() + y * rowBytes(); }
};

// A picture of the given size whose pixels are left uninitialised (untouched pages cost no
// memory until the decoder writes them); nullopt when the memory cannot be had.
std::optional<Picture> allocatePicture(uint32_t width, uint32_t height, PixelLayout layout);

// 8-bit RGBA pixels with colours premultiplied by alpha, `width` * 4 bytes per row.
struct Canvas {
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<uint8_t[]> rgba;
};

// Draws the whole `picture` over the whole of a fully transparent `width` x `height` canvas
// with the approximate bilinear kernel: every canvas pixel blends the four source pixels
// nearest to its centre (so shrinking samples rather than averages, and enlarging
// interpolates), working on 16-bit premultiplied colours and truncating to 8 bits.
// Both sizes must be non-zero. nullopt when the canvas memory cannot be had.
std::optional<Canvas> scaleOntoCanvas(const Picture& picture, uint32_t width, uint32_t height);

}  // namespace varnoke::proxy
