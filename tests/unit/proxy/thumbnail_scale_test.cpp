#include "proxy/thumbnail_scale.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnoke::proxy {
namespace {

Picture pictureOf(uint32_t width, uint32_t height, PixelLayout layout,
                  const std::vector<uint8_t>& pixels) {
  std::optional<Picture> picture = allocatePicture(width, height, layout);
  EXPECT_TRUE(picture);
  EXPECT_EQ(pixels.size(), picture->rowBytes() * height);
  std::memcpy(picture->pixels.get(), pixels.data(), pixels.size());
  return std::move(*picture);
}

std::vector<uint8_t> canvasBytes(const Canvas& canvas) {
  return std::vector<uint8_t>(canvas.rgba.get(),
                              canvas.rgba.get() + size_t{canvas.width} * canvas.height * 4);
}

// Exact values: each canvas pixel samples the source at its centre, (d + 0.5) * scale - 0.5,
// blends the two (or four) neighbours in 16-bit premultiplied colour, truncates and keeps the
// high byte; past either edge the edge pixel is taken alone.
TEST(ScaleOntoCanvas, ApproximateBilinearValues) {
  struct Case {
    const char* name;
    uint32_t width, height;
    PixelLayout layout;
    std::vector<uint8_t> pixels;
    uint32_t canvasWidth, canvasHeight;
    std::vector<uint8_t> expected;  // RGBA
  };
  const Case kCases[] = {
      {"copy",
       2,
       1,
       PixelLayout::kRgb,
       {10, 20, 30, 40, 50, 60},
       2,
       1,
       {10, 20, 30, 255, 40, 50, 60, 255}},
      // Centres at -0.25 (edge), 0.25, 0.75 and 1.25 (edge).
      {"enlarge grey 2 to 4",
       2,
       1,
       PixelLayout::kGray,
       {0, 255},
       4,
       1,
       {0, 0, 0, 255, 63, 63, 63, 255, 191, 191, 191, 255, 255, 255, 255, 255}},
      // Centres at 0.5 (halfway between 0 and 100) and 2.5 (between 200 and 255): the
      // neighbours of each centre, not an average over all that it covers.
      {"shrink grey 4 to 2",
       4,
       1,
       PixelLayout::kGray,
       {0, 100, 200, 255},
       2,
       1,
       {50, 50, 50, 255, 228, 228, 228, 255}},
      {"shrink 8 to 2 samples the middle pair",
       8,
       1,
       PixelLayout::kGray,
       {0, 0, 0, 100, 200, 0, 0, 0},
       2,
       1,
       {0, 0, 0, 255, 0, 0, 0, 255}},
      {"vertical",
       1,
       2,
       PixelLayout::kGray,
       {0, 255},
       1,
       4,
       {0, 0, 0, 255, 63, 63, 63, 255, 191, 191, 191, 255, 255, 255, 255, 255}},
      {"two dimensions", 2, 2, PixelLayout::kGray, {0, 255, 255, 0}, 1, 1, {127, 127, 127, 255}},
      {"premultiplied", 1, 1, PixelLayout::kRgba, {255, 0, 0, 128}, 1, 1, {128, 0, 0, 128}},
      {"transparent colour is dropped",
       1,
       1,
       PixelLayout::kRgba,
       {200, 100, 50, 0},
       1,
       1,
       {0, 0, 0, 0}},
      {"blend of opaque and transparent",
       2,
       1,
       PixelLayout::kRgba,
       {255, 255, 255, 255, 255, 0, 0, 0},
       1,
       1,
       {127, 127, 127, 127}},
      {"palette, with unused entries opaque black",
       3,
       1,
       PixelLayout::kIndexed,
       {0, 1, 7},
       3,
       1,
       {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255}},
  };
  for (const Case& c : kCases) {
    Picture picture = pictureOf(c.width, c.height, c.layout, c.pixels);
    if (c.layout == PixelLayout::kIndexed) {
      picture.palette[0] = {255, 0, 0, 255};
      picture.palette[1] = {0, 255, 0, 0};
    }
    std::optional<Canvas> canvas = scaleOntoCanvas(picture, c.canvasWidth, c.canvasHeight);
    ASSERT_TRUE(canvas) << c.name;
    EXPECT_EQ(canvasBytes(*canvas), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace varnoke::proxy
