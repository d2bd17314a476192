// Writes the seed corpus of thumbnail_fuzz: small real GIF, JPEG and PNG files made with the
// same libraries the service decodes with, each followed by the two bytes that choose the
// thumbnail width. Not part of the build; run it when the seeds should change:
//
//   g++ -std=c++23 -Itests/unit fuzz/thumbnail_seeds.cpp -o /tmp/thumbnail_seeds
//       -lturbojpeg -lpng -lgif -lz && /tmp/thumbnail_seeds fuzz/corpus/thumbnail_fuzz
#include <cstdio>
#include <string>

#include "proxy/thumbnail/picture_writer.h"

using namespace varnoke::testing;

namespace {

Rgba gradient(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 128, 255};
}

Rgba fourColours(uint32_t x, uint32_t y) {
  static const Rgba kColours[4] = {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}, {}};
  return kColours[(x / 4 + y / 4) % 4];
}

void save(const std::string& dir, const std::string& name, Bytes content, int width) {
  content.push_back(static_cast<uint8_t>((width - 1) >> 8));
  content.push_back(static_cast<uint8_t>(width - 1));
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  save(dir, "jpeg_444", writeJpeg(24, 16, gradient, {.quality = 80}), 8);
  save(dir, "jpeg_420", writeJpeg(40, 24, gradient, {.quality = 80, .subsampling = TJSAMP_420}),
       10);
  save(dir, "jpeg_progressive", writeJpeg(24, 16, gradient, {.quality = 80, .progressive = true}),
       30);
  save(dir, "jpeg_grey", writeJpeg(16, 16, gradient, {.kind = JpegKind::kGray, .quality = 80}), 4);
  save(dir, "jpeg_cmyk", writeJpeg(16, 8, gradient, {.kind = JpegKind::kCmyk, .quality = 80}), 4);
  save(dir, "png_rgb", writePng(16, 12, gradient), 5);
  save(dir, "png_rgba", writePng(16, 12, fourColours, {.colorType = PNG_COLOR_TYPE_RGB_ALPHA}), 20);
  save(dir, "png_palette_trns",
       writePng(16, 12, fourColours, {.colorType = PNG_COLOR_TYPE_PALETTE, .bitDepth = 4}), 7);
  save(dir, "png_grey16",
       writePng(8, 8, gradient, {.colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16}), 3);
  save(dir, "png_grey_alpha", writePng(8, 8, fourColours, {.colorType = PNG_COLOR_TYPE_GA}), 16);
  save(dir, "png_interlaced", writePng(16, 16, gradient, {.interlaced = true}), 6);
  save(dir, "png_declares_60000",
       writePng(60000, 60000, solid({}),
                {.colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 1, .writtenRows = 2}),
       200);
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
  const auto stripes = [&](uint32_t x, uint32_t) { return x % 4 < 2 ? red : white; };
  save(dir, "gif_animated",
       writeGif(16, 12, {red, blue, white},
                {GifFrame{0, 0, 16, 12, stripes, 2}, GifFrame{2, 2, 8, 6, solid(blue)}}),
       6);
  save(dir, "gif_interlaced",
       writeGif(12, 20, {red, white}, {GifFrame{0, 0, 12, 20, stripes, -1, true}}), 24);
  return 0;
}
