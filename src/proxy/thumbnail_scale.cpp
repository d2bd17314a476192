/*
 * Rescales a decoded picture of any layout onto a new RGBA canvas. scaleOntoCanvas allocates the
 * canvas and then picks, by layout, a fetch that reads one source pixel as a 16-bit premultiplied
 * colour. draw builds one Tap per canvas column and one per canvas row. It then blends the four
 * fetched neighbours of each canvas pixel by the tap weights, writing the rows top to bottom.
 */
#include "proxy/thumbnail_scale.h"

#include <new>
#include <vector>

namespace varnoke::proxy {

namespace {

// A colour with 16-bit channels premultiplied by alpha, 0 to 0xffff each.
struct Premultiplied {
  uint32_t r, g, b, a;
};

Premultiplied opaque(uint32_t r, uint32_t g, uint32_t b) {
  return {r * 0x101, g * 0x101, b * 0x101, 0xffff};
}

Premultiplied premultiply(const uint8_t* rgba) {
  // Channels are widened by 0x101, so 0xff becomes 0xffff, and are then scaled by alpha with
  // truncating division. The product is at most 0xfffe0001, which uint32_t holds. For example,
  // (255, 0, 0, 128) gives r = a = 0x8080.
  const uint32_t a = rgba[3] * 0x101u;
  return {rgba[0] * 0x101u * a / 0xffff, rgba[1] * 0x101u * a / 0xffff,
          rgba[2] * 0x101u * a / 0xffff, a};
}

// Where one canvas coordinate samples the source along one axis: the two neighbouring source
// positions and the weight of each. Centres are aligned, so canvas pixel d looks at
// (d + 0.5) * scale - 0.5; beyond either edge the nearest source pixel is taken alone.
struct Tap {
  uint32_t first;
  uint32_t second;
  double firstWeight;
  double secondWeight;
};

std::vector<Tap> taps(uint32_t sourceLength, uint32_t targetLength) {
  std::vector<Tap> out(targetLength);
  const double scale = static_cast<double>(sourceLength) / targetLength;
  for (uint32_t d = 0; d < targetLength; ++d) {
    // For 4 source pixels on 2, scale is 2. d = 0 gives s = 0.5, so pixels 0 and 1 each weigh
    // half. d = 1 gives 2.5, so pixels 2 and 3 each weigh half.
    const double s = (d + 0.5) * scale - 0.5;
    // When 2 pixels are enlarged onto 4, d = 0 gives s = -0.25 and takes pixel 0 alone. d = 3
    // gives 1.25, whose second neighbour would lie past the end, so pixel 1 is taken alone.
    if (s < 0) {
      out[d] = {0, 0, 1, 0};
      continue;
    }
    const auto s0 = static_cast<uint32_t>(s);
    const double fraction = s - s0;
    if (s0 + 1 >= sourceLength) {
      out[d] = {sourceLength - 1, sourceLength - 1, 0, 1};
    } else {
      out[d] = {s0, s0 + 1, 1 - fraction, fraction};
    }
  }
  return out;
}

template <class Fetch>
void draw(const Picture& picture, Canvas& canvas, Fetch fetch) {
  const std::vector<Tap> xs = taps(picture.width, canvas.width);
  const std::vector<Tap> ys = taps(picture.height, canvas.height);
  uint8_t* out = canvas.rgba.get();
  for (const Tap& y : ys) {
    const uint8_t* row0 = picture.row(y.first);
    const uint8_t* row1 = picture.row(y.second);
    for (const Tap& x : xs) {
      const Premultiplied p00 = fetch(row0, x.first), p10 = fetch(row0, x.second);
      const Premultiplied p01 = fetch(row1, x.first), p11 = fetch(row1, x.second);
      // The pointer to member lets one lambda blend all four channels. It blends each row pair by
      // the x weights, then the two results by the y weights. The weights of each axis sum to 1,
      // so the value stays within 16 bits, and the shift truncates it to 8 bits (0x8080 becomes
      // 0x80).
      const auto blend = [&](uint32_t Premultiplied::*channel) {
        const double top = x.firstWeight * (p00.*channel) + x.secondWeight * (p10.*channel);
        const double bottom = x.firstWeight * (p01.*channel) + x.secondWeight * (p11.*channel);
        // Drawing over a fully transparent pixel leaves the source colour itself.
        return static_cast<uint8_t>(
            static_cast<uint32_t>(y.firstWeight * top + y.secondWeight * bottom) >> 8);
      };
      out[0] = blend(&Premultiplied::r);
      out[1] = blend(&Premultiplied::g);
      out[2] = blend(&Premultiplied::b);
      out[3] = blend(&Premultiplied::a);
      out += 4;
    }
  }
}

}  // namespace

size_t bytesPerPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kGray:
    case PixelLayout::kIndexed:
      return 1;
    case PixelLayout::kRgb:
      return 3;
    case PixelLayout::kRgba:
      return 4;
  }
  return 4;
}

std::optional<Picture> allocatePicture(uint32_t width, uint32_t height, PixelLayout layout) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.layout = layout;
  for (auto& entry : picture.palette) entry = {0, 0, 0, 0xff};
  // Nothrow new turns a failed allocation into nullopt instead of an exception, and the same holds
  // for the canvas below.
  picture.pixels.reset(new (std::nothrow) uint8_t[picture.rowBytes() * height]);
  if (!picture.pixels) return std::nullopt;
  return picture;
}

std::optional<Canvas> scaleOntoCanvas(const Picture& picture, uint32_t width, uint32_t height) {
  Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.rgba.reset(new (std::nothrow) uint8_t[size_t{width} * height * 4]);
  if (!canvas.rgba) return std::nullopt;

  switch (picture.layout) {
    case PixelLayout::kGray:
      draw(picture, canvas,
           [](const uint8_t* row, uint32_t x) { return opaque(row[x], row[x], row[x]); });
      break;
    case PixelLayout::kRgb:
      draw(picture, canvas, [](const uint8_t* row, uint32_t x) {
        const uint8_t* p = row + size_t{x} * 3;
        return opaque(p[0], p[1], p[2]);
      });
      break;
    case PixelLayout::kRgba:
      draw(picture, canvas,
           [](const uint8_t* row, uint32_t x) { return premultiply(row + size_t{x} * 4); });
      break;
    case PixelLayout::kIndexed: {
      // The palette is premultiplied once here rather than once per pixel. Any byte value indexes
      // one of the 256 entries.
      std::array<Premultiplied, 256> palette;
      for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = premultiply(picture.palette[i].data());
      draw(picture, canvas, [&palette](const uint8_t* row, uint32_t x) { return palette[row[x]]; });
      break;
    }
  }
  return canvas;
}

}  // namespace varnoke::proxy
