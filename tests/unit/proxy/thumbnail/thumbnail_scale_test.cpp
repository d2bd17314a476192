#include "proxy/thumbnail/thumbnail_scale.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnoke::proxy {
namespace {

// Collects the thumbnail's rows one after the other.
class CanvasSink final : public RgbaRowSink {
 public:
  explicit CanvasSink(uint32_t width) : width_(width) {}
  bool takeRow(const uint8_t* rgba) noexcept override {
    bytes.insert(bytes.end(), rgba, rgba + size_t{width_} * 4);
    return true;
  }
  std::vector<uint8_t> bytes;

 private:
  uint32_t width_;
};

// Feeds `pixels` through a scaler: top to bottom, or (out of order) in the passes of an
// interlaced GIF, each row written through rowBuffer as a decoder does.
std::vector<uint8_t> scale(const SourceRows& rows, const std::vector<uint8_t>& pixels,
                           uint32_t width, uint32_t height) {
  CanvasSink sink(width);
  auto scaler = RowScaler::make(rows, width, height, sink);
  EXPECT_TRUE(scaler);
  if (!scaler) return {};
  std::vector<uint32_t> order;
  if (rows.inOrder) {
    for (uint32_t y = 0; y < rows.height; ++y) order.push_back(y);
  } else {
    for (auto [first, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}})
      for (uint32_t y = first; y < rows.height; y += step) order.push_back(y);
  }
  for (uint32_t y : order) {
    std::memcpy(scaler->rowBuffer(y), pixels.data() + y * rows.rowBytes(), rows.rowBytes());
    EXPECT_TRUE(scaler->rowDone(y));
  }
  EXPECT_TRUE(scaler->finish());
  return sink.bytes;
}

// Exact values: each thumbnail pixel samples the source at its centre,
// (d + 0.5) * scale - 0.5, blends the two (or four) neighbours in 16-bit premultiplied
// colour, truncates and keeps the high byte; past either edge the edge pixel is taken alone.
// Rows that come in order and rows that come out of order draw the same thumbnail.
TEST(RowScaler, ApproximateBilinearValues) {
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
    SourceRows rows;
    rows.width = c.width;
    rows.height = c.height;
    rows.layout = c.layout;
    ASSERT_EQ(c.pixels.size(), rows.rowBytes() * c.height) << c.name;
    if (c.layout == PixelLayout::kIndexed) {
      rows.palette[0] = {255, 0, 0, 255};
      rows.palette[1] = {0, 255, 0, 0};
    }
    for (bool inOrder : {true, false}) {
      rows.inOrder = inOrder;
      EXPECT_EQ(scale(rows, c.pixels, c.canvasWidth, c.canvasHeight), c.expected)
          << c.name << (inOrder ? "" : ", out of order");
    }
  }
}

// Out of order, only the rows a thumbnail samples are kept; in order, two. A tall picture
// shrunk to a few rows, drawn from rows that each name their own index, shows it did.
TEST(RowScaler, KeepsOnlyTheRowsItSamples) {
  SourceRows rows;
  rows.width = 1;
  rows.height = 1000;
  rows.layout = PixelLayout::kGray;
  std::vector<uint8_t> pixels(1000);
  for (uint32_t y = 0; y < 1000; ++y) pixels[y] = static_cast<uint8_t>(y % 251);
  for (bool inOrder : {true, false}) {
    rows.inOrder = inOrder;
    // Centres at 124.5, 374.5, 624.5 and 874.5: halfway between each pair of neighbours.
    const std::vector<uint8_t> got = scale(rows, pixels, 1, 4);
    const uint8_t want[] = {124, 123, 122, 121};  // (124 + 125) / 2 and so on, modulo 251
    ASSERT_EQ(got.size(), 16u) << inOrder;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i * 4], want[i]) << inOrder << " row " << i;
  }
  // A 1000 x 1000 RGBA picture is 4 MB whole; its thumbnail 10 x 4 needs a few of its rows.
  rows.width = 1000;
  rows.layout = PixelLayout::kRgba;
  for (bool inOrder : {true, false}) {
    rows.inOrder = inOrder;
    EXPECT_LT(RowScaler::memoryBytes(rows, 10, 4), 100'000u) << inOrder;
  }
}

}  // namespace
}  // namespace varnoke::proxy
