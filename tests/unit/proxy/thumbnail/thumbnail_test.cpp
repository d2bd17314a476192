/*
 * Drives the thumbnail pipeline end to end: parsing the requested width, detecting the format from
 * content, planning the size, choosing the JPEG reduced-decode scale, and makeThumbnail over JPEG,
 * PNG and GIF inputs built at run time by picture_writer. Successful results are decoded back with
 * TurboJPEG, so both the size and the sampled colours of the real output bytes are checked.
 * Refusals are compared as the text of their UnchangedReason. A final test shows memory and
 * concurrency places being reserved from a SharedBudget, waited for, and returned.
 */
#include "proxy/thumbnail/thumbnail.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "proxy/thumbnail/picture_writer.h"
#include "proxy/thumbnail/thumbnail_codecs.h"

namespace varnoke::proxy {
namespace {

using testing::Bytes;
using testing::GifFrame;
using testing::JpegKind;
using testing::JpegOptions;
using testing::PngOptions;
using testing::Rgba;
using testing::solid;
using testing::writeGif;
using testing::writeJpeg;
using testing::writePng;

// A thumbnail decoded back to RGB.
struct Decoded {
  // The width and height are filled in by decodeOutput; rgb is row-major with three bytes per
  // pixel and no padding.
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  // The alpha is always set to 255, so comparisons through near look only at colour.
  Rgba at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2], 255};
  }
};

// The header is read first so the buffer can be sized to width * height * 3. A pitch of 0 tells
// TurboJPEG that rows are width * 3 bytes. Any decode failure aborts the test process rather than
// returning a partial picture.
Decoded decodeOutput(const std::vector<uint8_t>& jpeg) {
  Decoded out;
  tjhandle tj = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling,
                          &colorspace) != 0) {
    std::abort();
  }
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  if (tjDecompress2(tj, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height,
                    TJPF_RGB, 0) != 0) {
    std::abort();
  }
  tjDestroy(tj);
  return out;
}

std::string show(Rgba c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The uint8_t channels are promoted to int, so the differences can go negative before abs. Each
// channel must be within the tolerance on its own, and alpha is ignored.
bool near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

// A result and a refusal both become one string ("WxH" or the reason's text), so every table row
// can compare against a single expected value.
std::string describe(const std::expected<Thumbnail, Unchanged>& result) {
  if (result) return std::to_string(result->width) + "x" + std::to_string(result->height);
  return std::string(describeUnchangedReason(result.error().reason));
}

std::string sizeText(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }
std::string reasonText(UnchangedReason r) { return std::string(describeUnchangedReason(r)); }

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Keeps the first half of the bytes (rounded down), so the header survives and the pixel data ends
// early.
Bytes truncated(Bytes bytes) {
  bytes.resize(bytes.size() / 2);
  return bytes;
}

// The accepted form is an optional '+' followed by decimal digits, with leading zeros allowed. A
// minus sign (even on 0), surrounding spaces, units, exponents, hex and values too large to fit
// are all refused, as are 0 and 4000.
TEST(ParseThumbnailWidth, AcceptsDecimalIntegersFromOneTo3999) {
  struct Case {
    const char* w;
    std::optional<int> expected;
  };
  const Case kCases[] = {
      {"200", 200},           {"1", 1},
      {"3999", 3999},         {"+200", 200},
      {"0200", 200},          {"+0001", 1},
      {"0", std::nullopt},    {"4000", std::nullopt},
      {"-5", std::nullopt},   {"-0", std::nullopt},
      {"abc", std::nullopt},  {"12px", std::nullopt},
      {"", std::nullopt},     {"+", std::nullopt},
      {" 200", std::nullopt}, {"200 ", std::nullopt},
      {"+-5", std::nullopt},  {"2e2", std::nullopt},
      {"0x10", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(parseThumbnailWidth(c.w), c.expected) << c.w;
}

TEST(DetectPictureFormat, ByContentOnly) {
  struct Case {
    std::string_view prefix;
    PictureFormat expected;
  };
  const Case kCases[] = {
      {std::string_view("\xff\xd8\xff\xe0", 4), PictureFormat::kJpeg},
      {std::string_view("\x89PNG\r\n\x1a\n\0\0", 10), PictureFormat::kPng},
      {"GIF89a...", PictureFormat::kGif},
      {"GIF87a", PictureFormat::kGif},
      {"GIF88a", PictureFormat::kNone},
      {std::string_view("\x89PNG\r\n\x1a", 7), PictureFormat::kNone},  // cut short
      {"\xff", PictureFormat::kNone},
      {"", PictureFormat::kNone},
      {"<svg xmlns=", PictureFormat::kNone},
      {"RIFF....WEBP", PictureFormat::kNone},
  };
  for (const Case& c : kCases) {
    // The string_views built with an explicit length keep their embedded \0 bytes, and textBytes
    // copies them, so the PNG signature row tests all 8 signature bytes. The 7-byte row shows that
    // a cut-short signature is not enough.
    const Bytes bytes = textBytes(c.prefix);
    EXPECT_EQ(detectPictureFormat(bytes), c.expected) << c.prefix;
  }
}

// The height is pictureHeight * width / pictureWidth, truncated: 749 * 200 / 1000 = 149.8 gives
// 149, and 3 * 200 / 1000 = 0.6 gives 0, which is kEmptyThumbnail. Either side above 20000 is too
// large, and so is the area: 7071² = 49,999,041 passes but 7072² = 50,013,184 does not. The canvas
// also has a bound: 3000 x 4000 at 3999 gives 3999 x 5332, about 21.3 million pixels.
TEST(PlanThumbnail, SizeAndBounds) {
  struct Case {
    const char* name;
    uint64_t pictureWidth, pictureHeight;
    int width;
    std::string expected;  // "WxH" or the reason
  };
  const Case kCases[] = {
      {"shrinks", 1000, 750, 200, "200x150"},
      {"enlarges", 100, 50, 200, "200x100"},
      {"fraction dropped", 1000, 749, 200, "200x149"},
      {"largest width", 4000, 4000, 3999, "3999x3999"},
      {"zero-high result", 1000, 3, 200, reasonText(UnchangedReason::kEmptyThumbnail)},
      {"no width", 0, 10, 200, reasonText(UnchangedReason::kEmptyPicture)},
      {"no height", 10, 0, 200, reasonText(UnchangedReason::kEmptyPicture)},
      {"side at the bound", 20000, 2000, 200, "200x20"},
      {"side above the bound", 20001, 1, 200, reasonText(UnchangedReason::kPictureTooLarge)},
      {"tall side above the bound", 1, 20001, 1, reasonText(UnchangedReason::kPictureTooLarge)},
      {"bomb", 60000, 60000, 200, reasonText(UnchangedReason::kPictureTooLarge)},
      {"just under 50 megapixels", 7071, 7071, 200, "200x200"},
      {"just over 50 megapixels", 7072, 7072, 200, reasonText(UnchangedReason::kPictureTooLarge)},
      {"narrow and tall", 1, 20000, 1000, reasonText(UnchangedReason::kCanvasTooLarge)},
      {"canvas over 16 megapixels", 3000, 4000, 3999, reasonText(UnchangedReason::kCanvasTooLarge)},
      {"width 0", 100, 100, 0, reasonText(UnchangedReason::kInvalidWidth)},
      {"width 4000", 100, 100, 4000, reasonText(UnchangedReason::kInvalidWidth)},
  };
  for (const Case& c : kCases) {
    auto plan = planThumbnail(c.pictureWidth, c.pictureHeight, c.width);
    const std::string got =
        plan ? sizeText(plan->width, plan->height) : reasonText(plan.error().reason);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The cases pick the largest denominator among 8, 4, 2 and 1 whose scaled size, rounded up, still
// covers the thumbnail in both sides. 1599 / 8 = 199.875 rounds up to 200, so 8 is kept. 1592 / 8
// = 199 falls short, so 4 is used. For 1000 x 3000 to 200 x 600, 1/8 gives 125 wide, while 1/4
// gives 250 x 750, which covers it.
TEST(ChooseJpegScaleDenominator, SmallestScaleThatStillCoversTheThumbnail) {
  struct Case {
    uint32_t width, height;
    ThumbnailSize thumbnail;
    int expected;
  };
  const Case kCases[] = {
      {4000, 3000, {200, 150}, 8},                            // 500 x 375
      {1600, 1200, {200, 150}, 8},                            // exactly 200 x 150
      {1599, 1199, {200, 150}, 8},                            // scaled sizes round up: 200 x 150
      {1592, 1200, {200, 150}, 4},                            // 199 wide at 1/8
      {1000, 750, {200, 150}, 4},                             // 250 x 188
      {1000, 750, {300, 225}, 2},                             // 500 x 375
      {1000, 750, {501, 375}, 1},  {100, 50, {200, 100}, 1},  // enlarged
      {1000, 3000, {200, 600}, 4},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(chooseJpegScaleDenominator(c.width, c.height, c.thumbnail), c.expected)
        << c.width << "x" << c.height << " to " << c.thumbnail.width << "x" << c.thumbnail.height;
  }
}

// A GIF whose only image is 0 x 0 pixels.
Bytes emptyFrameGif() {
  const unsigned char bytes[] = {'G',  'I', 'F', '8', '9', 'a', 1,   0,   1,   0,
                                 0x80, 0,   0,   0,   0,   0,   255, 255, 255,     // palette
                                 0x2c, 0,   0,   0,   0,   0,   0,   0,   0,   0,  // 0 x 0 at 0, 0
                                 2,    0,   0x3b};
  return Bytes(std::begin(bytes), std::end(bytes));
}

// The first frame fills the whole 120 x 60 screen in red, and the second paints only a 50 x 20
// blue patch at (10, 10). The planned size therefore follows the screen and first frame: width 30
// gives 30 x 15.
Bytes animatedGif() {
  const Rgba red{220, 20, 20}, blue{20, 20, 220};
  return writeGif(120, 60, {red, blue},
                  {GifFrame{0, 0, 120, 60, solid(red)}, GifFrame{10, 10, 50, 20, solid(blue)}});
}

TEST(MakeThumbnail, SizesAndRefusals) {
  // x and y are truncated to a byte, so the gradient wraps every 256 pixels; it only needs to
  // vary.
  const auto gradient = [](uint32_t x, uint32_t y) {
    return Rgba{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 128};
  };
  struct Case {
    const char* name;
    Bytes content;
    int width;
    std::string expected;  // "WxH" or the reason
  };
  // A 1600 x 1200 JPEG at width 2 gives 1200 * 2 / 1600 = 1.5, so the result is 2x1; at width 1 it
  // gives 0.75, so kEmptyThumbnail. The writtenRows rows are small files whose headers declare
  // huge pictures; they must be refused from the header alone.
  const Bytes jpeg = writeJpeg(1600, 1200, gradient);
  const Bytes png = writePng(1000, 750, gradient);
  const Case kCases[] = {
      {"PNG shrunk", png, 200, "200x150"},
      {"PNG enlarged", writePng(100, 50, gradient), 200, "200x100"},
      {"PNG 1000 x 3", writePng(1000, 3, gradient), 200,
       reasonText(UnchangedReason::kEmptyThumbnail)},
      {"JPEG shrunk", jpeg, 200, "200x150"},
      {"JPEG to width 2", jpeg, 2, "2x1"},
      {"JPEG to width 1", jpeg, 1, reasonText(UnchangedReason::kEmptyThumbnail)},
      {"progressive JPEG", writeJpeg(1000, 750, gradient, {.progressive = true}), 200, "200x150"},
      {"animated GIF at its first frame's size", animatedGif(), 30, "30x15"},
      {"GIF without pixels", emptyFrameGif(), 200, reasonText(UnchangedReason::kEmptyPicture)},
      {"PNG declaring 60000 x 60000", writePng(60000, 60000, solid({}), {.writtenRows = 4}), 200,
       reasonText(UnchangedReason::kPictureTooLarge)},
      {"PNG declaring 60000 x 60000 palette",
       writePng(60000, 60000, solid({}),
                {.colorType = PNG_COLOR_TYPE_PALETTE, .bitDepth = 1, .writtenRows = 4}),
       200, reasonText(UnchangedReason::kPictureTooLarge)},
      {"PNG declaring 999999 wide",
       writePng(999999, 1, solid({}), {.colorType = PNG_COLOR_TYPE_GRAY, .writtenRows = 1}), 200,
       reasonText(UnchangedReason::kPictureTooLarge)},
      {"PNG 1 x 20000 at width 1000",
       writePng(1, 20000, solid({}), {.colorType = PNG_COLOR_TYPE_GRAY}), 1000,
       reasonText(UnchangedReason::kCanvasTooLarge)},
      {"text", textBytes("this is not a picture"), 200, reasonText(UnchangedReason::kNotAPicture)},
      {"empty", {}, 200, reasonText(UnchangedReason::kNotAPicture)},
      {"SVG", textBytes("<svg xmlns='http://www.w3.org/2000/svg'/>"), 200,
       reasonText(UnchangedReason::kNotAPicture)},
      {"truncated JPEG", truncated(jpeg), 200, reasonText(UnchangedReason::kUndecodable)},
      {"truncated progressive JPEG",
       truncated(writeJpeg(400, 300, gradient, {.progressive = true})), 200,
       reasonText(UnchangedReason::kUndecodable)},
      {"truncated PNG", truncated(png), 200, reasonText(UnchangedReason::kUndecodable)},
      {"truncated GIF", truncated(animatedGif()), 30, reasonText(UnchangedReason::kUndecodable)},
      {"JPEG marker then text", textBytes("\xff\xd8 but nothing more"), 200,
       reasonText(UnchangedReason::kUndecodable)},
      {"PNG declaring a picture it does not hold",
       writePng(300, 200, solid({}), {.writtenRows = 10}), 100,
       reasonText(UnchangedReason::kUndecodable)},
      {"PNG signature then text", textBytes("\x89PNG\r\n\x1a\nIHDR"), 200,
       reasonText(UnchangedReason::kUndecodable)},
      {"GIF header only", textBytes("GIF89a"), 200, reasonText(UnchangedReason::kUndecodable)},
      {"width 0", png, 0, reasonText(UnchangedReason::kInvalidWidth)},
      {"width 4000", png, 4000, reasonText(UnchangedReason::kInvalidWidth)},
  };
  // For each success, the JPEG bytes are decoded again, so the reported size must also be the size
  // actually encoded.
  for (const Case& c : kCases) {
    auto result = makeThumbnail(c.content, c.width);
    EXPECT_EQ(describe(result), c.expected) << c.name;
    if (!result) continue;
    const Decoded decoded = decodeOutput(result->jpeg);
    EXPECT_EQ(sizeText(decoded.width, decoded.height), c.expected) << c.name;
  }
}

// resize pads a valid PNG with zero bytes. The refusal must come from the length alone, not from
// decoding.
TEST(MakeThumbnail, RefusesContentLongerThanTheBoundBeforeLookingAtIt) {
  Bytes content = writePng(10, 10, solid({}));
  content.resize(kMaxThumbnailSourceBytes + 1);
  EXPECT_EQ(describe(makeThumbnail(content, 5)), reasonText(UnchangedReason::kSourceTooLarge));
}

// Four quadrants of distinct colours survive every decoder in place (a row-order, interlace
// or channel mistake moves or changes them). Grey pictures carry the red channel.
TEST(MakeThumbnail, EveryPictureVariantDecodesToItsColours) {
  const Rgba kQuadrants[4] = {{220, 40, 40}, {140, 220, 60}, {60, 80, 220}, {10, 10, 10}};
  const auto quadrants = [&](uint32_t x, uint32_t y) {
    return kQuadrants[(y >= 48 ? 2 : 0) + (x >= 64 ? 1 : 0)];
  };
  const std::vector<Rgba> colors(std::begin(kQuadrants), std::end(kQuadrants));
  struct Case {
    const char* name;
    Bytes content;
    bool grey;
  };
  const Case kCases[] = {
      {"baseline JPEG 4:4:4", writeJpeg(128, 96, quadrants), false},
      {"baseline JPEG 4:2:0", writeJpeg(128, 96, quadrants, {.subsampling = TJSAMP_420}), false},
      {"progressive JPEG", writeJpeg(128, 96, quadrants, {.progressive = true}), false},
      {"greyscale JPEG", writeJpeg(128, 96, quadrants, {.kind = JpegKind::kGray}), true},
      {"CMYK JPEG", writeJpeg(128, 96, quadrants, {.kind = JpegKind::kCmyk}), false},
      {"PNG RGB", writePng(128, 96, quadrants), false},
      {"PNG RGBA", writePng(128, 96, quadrants, {.colorType = PNG_COLOR_TYPE_RGB_ALPHA}), false},
      {"PNG RGB 16-bit", writePng(128, 96, quadrants, {.bitDepth = 16}), false},
      {"PNG RGBA 16-bit",
       writePng(128, 96, quadrants, {.colorType = PNG_COLOR_TYPE_RGB_ALPHA, .bitDepth = 16}),
       false},
      {"PNG interlaced", writePng(128, 96, quadrants, {.interlaced = true}), false},
      {"PNG palette 8-bit", writePng(128, 96, quadrants, {.colorType = PNG_COLOR_TYPE_PALETTE}),
       false},
      {"PNG palette 2-bit interlaced",
       writePng(128, 96, quadrants,
                {.colorType = PNG_COLOR_TYPE_PALETTE, .bitDepth = 2, .interlaced = true}),
       false},
      {"PNG grey", writePng(128, 96, quadrants, {.colorType = PNG_COLOR_TYPE_GRAY}), true},
      {"PNG grey 16-bit",
       writePng(128, 96, quadrants, {.colorType = PNG_COLOR_TYPE_GRAY, .bitDepth = 16}), true},
      {"PNG grey with alpha", writePng(128, 96, quadrants, {.colorType = PNG_COLOR_TYPE_GA}), true},
      {"GIF", writeGif(128, 96, colors, {GifFrame{0, 0, 128, 96, quadrants}}), false},
      {"GIF interlaced", writeGif(128, 96, colors, {GifFrame{0, 0, 128, 96, quadrants, -1, true}}),
       false},
  };
  // Grey at 8 bits loses nothing; 2-bit grey would, so it is left to the palette case.
  for (const Case& c : kCases) {
    auto result = makeThumbnail(c.content, 64);
    // The detail is read only if the assertion fails, that is, when result holds an Unchanged.
    ASSERT_TRUE(result) << c.name << ": " << describe(result) << " " << result.error().detail;
    const Decoded out = decodeOutput(result->jpeg);
    ASSERT_EQ(sizeText(out.width, out.height), "64x48") << c.name;
    for (int q = 0; q < 4; ++q) {
      Rgba want = kQuadrants[q];
      if (c.grey) want = {want.r, want.r, want.r};
      // The 64 x 48 thumbnail halves every coordinate, so (16, 12), (48, 12), (16, 36) and (48,
      // 36) are the centres of the four quadrants. These points are far enough from the edges that
      // bilinear blending and 4:2:0 chroma do not reach them.
      const Rgba got = out.at(q % 2 == 0 ? 16 : 48, q < 2 ? 12 : 36);
      EXPECT_TRUE(near(got, want, 10))
          << c.name << " quadrant " << q << ": " << show(got) << " want " << show(want);
    }
  }
}

// Transparent areas come out black and opaque ones keep their colour; half-transparent
// white is drawn premultiplied, so mid grey.
TEST(MakeThumbnail, TransparencyBecomesBlack) {
  // clearRed is red with alpha 0. It must come out black, not red, which shows that the colour of
  // fully transparent pixels is discarded. halfWhite has alpha 128, so 255 * 128 / 255 gives about
  // 128 over black.
  const Rgba clearRed{255, 0, 0, 0}, white{255, 255, 255, 255}, halfWhite{255, 255, 255, 128};
  const auto halves = [&](uint32_t x, uint32_t) { return x < 40 ? clearRed : white; };
  const auto thirds = [&](uint32_t x, uint32_t) {
    return x < 40 ? clearRed : x < 80 ? halfWhite : white;
  };
  const auto keyed = [&](uint32_t x, uint32_t) { return x < 40 ? Rgba{100, 100, 100} : white; };
  const Rgba gifRed{255, 0, 0};
  const auto gifHalves = [&](uint32_t x, uint32_t) { return x < 40 ? gifRed : white; };
  struct Case {
    const char* name;
    Bytes content;
    bool hasHalfTransparentThird;
  };
  // In the RGB key row, the writer keeps only r, g and b, so the zero alpha of clearRed is lost
  // and the transparency comes only from the {255, 0, 0} tRNS key. In the palette row, the
  // non-opaque colours make the writer add a tRNS chunk.
  const Case kCases[] = {
      {"PNG RGBA", writePng(120, 40, thirds, {.colorType = PNG_COLOR_TYPE_RGB_ALPHA}), true},
      {"PNG palette with tRNS", writePng(120, 40, thirds, {.colorType = PNG_COLOR_TYPE_PALETTE}),
       true},
      {"PNG grey with alpha",
       writePng(120, 40, thirds, {.colorType = PNG_COLOR_TYPE_GA, .bitDepth = 16}), true},
      {"PNG grey with a transparent key",
       writePng(80, 40, keyed,
                {.colorType = PNG_COLOR_TYPE_GRAY, .transparentKey = true, .key = {100, 100, 100}}),
       false},
      {"PNG RGB with a transparent key",
       writePng(80, 40, halves, {.transparentKey = true, .key = {255, 0, 0}}), false},
      {"GIF with a transparent index",
       writeGif(80, 40, {gifRed, white}, {GifFrame{0, 0, 80, 40, gifHalves, 0}}), false},
  };
  for (const Case& c : kCases) {
    // The width is chosen so the output is 60 x 20 (three 20-pixel thirds) or 40 x 20 (two
    // 20-pixel halves). Each sample point then sits in the middle of its band.
    auto result = makeThumbnail(c.content, c.hasHalfTransparentThird ? 60 : 40);
    ASSERT_TRUE(result) << c.name << ": " << describe(result);
    const Decoded out = decodeOutput(result->jpeg);
    const int third = out.width / (c.hasHalfTransparentThird ? 3 : 2);
    const Rgba left = out.at(third / 2, out.height / 2);
    const Rgba right = out.at(out.width - third / 2, out.height / 2);
    EXPECT_TRUE(near(left, {0, 0, 0}, 6)) << c.name << " transparent " << show(left);
    EXPECT_TRUE(near(right, {255, 255, 255}, 6)) << c.name << " opaque " << show(right);
    if (c.hasHalfTransparentThird) {
      const Rgba middle = out.at(out.width / 2, out.height / 2);
      EXPECT_TRUE(near(middle, {128, 128, 128}, 6)) << c.name << " half " << show(middle);
    }
  }
}

TEST(MakeThumbnail, AnimatedGifShowsItsFirstFrame) {
  auto result = makeThumbnail(animatedGif(), 60);
  ASSERT_TRUE(result) << describe(result);
  const Decoded out = decodeOutput(result->jpeg);
  ASSERT_EQ(sizeText(out.width, out.height), "60x30");
  // All three points must be red. A result drawn from the blue second frame, or showing only the
  // second frame's patch, would fail.
  for (const auto& [x, y] :
       std::initializer_list<std::pair<int, int>>{{2, 2}, {30, 15}, {57, 27}}) {
    EXPECT_TRUE(near(out.at(x, y), {220, 20, 20}, 10)) << x << "," << y << show(out.at(x, y));
  }
}

// Decoding a JPEG at a reduced scale gives the same thumbnail size and nearly the same
// pixels as decoding it whole.
TEST(MakeThumbnail, ReducedScaleJpegMatchesFullDecoding) {
  // A smooth gradient with a 200-pixel checker of two blue levels gives scaled decoding edges and
  // detail to get wrong.
  const auto pattern = [](uint32_t x, uint32_t y) {
    return Rgba{static_cast<uint8_t>(x * 255 / 1600), static_cast<uint8_t>(y * 255 / 1200),
                static_cast<uint8_t>((x / 200 + y / 200) % 2 ? 200 : 40)};
  };
  const Bytes jpeg = writeJpeg(1600, 1200, pattern, {.subsampling = TJSAMP_420});
  for (int width : {200, 333, 799, 1200}) {
    auto reduced = makeThumbnail(jpeg, width);
    // Turning reducedScaleJpeg off forces a full-size decode of the same file, which is used as
    // the reference.
    auto full = makeThumbnail(jpeg, width, {.reducedScaleJpeg = false});
    ASSERT_TRUE(reduced && full) << width;
    const Decoded a = decodeOutput(reduced->jpeg), b = decodeOutput(full->jpeg);
    ASSERT_EQ(sizeText(a.width, a.height), sizeText(b.width, b.height)) << width;
    double difference = 0;
    // The sizes were asserted equal just above, so the byte vectors have the same length. The
    // uint8_t operands are promoted to int, so abs sees negative differences. The mean difference
    // per byte must stay below 4.
    for (size_t i = 0; i < a.rgb.size(); ++i) difference += std::abs(a.rgb[i] - b.rgb[i]);
    EXPECT_LT(difference / a.rgb.size(), 4.0) << width;
  }
}

// The output is a baseline JPEG (SOF0, no progressive SOF2) whose first luminance quantizer is
// libjpeg's standard 16 scaled for quality 85: 16 * 30% = 5.
TEST(MakeThumbnail, WritesBaselineJpegOfQuality85) {
  auto result = makeThumbnail(writePng(300, 200, solid({90, 120, 150})), 150);
  ASSERT_TRUE(result);
  const std::vector<uint8_t>& jpeg = result->jpeg;
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xff);
  EXPECT_EQ(jpeg[1], 0xd8);
  bool baseline = false, progressive = false;
  int firstQuantizer = -1;
  // Each segment is marker, length and payload, and the loop walks them until SOS. The big-endian
  // length counts its own two bytes but not the marker, hence i += 2 + length. The loop stops
  // early at any byte that is not 0xff.
  for (size_t i = 2; i + 4 < jpeg.size() && jpeg[i] == 0xff;) {
    const uint8_t marker = jpeg[i + 1];
    const size_t length = jpeg[i + 2] << 8 | jpeg[i + 3];
    if (marker == 0xc0) baseline = true;
    if (marker == 0xc2) progressive = true;
    // In a DQT segment, the first payload byte holds precision and table id; 0 means an 8-bit
    // table 0 (luminance). The next byte is that table's first entry.
    if (marker == 0xdb && firstQuantizer < 0 && jpeg[i + 4] == 0) firstQuantizer = jpeg[i + 5];
    if (marker == 0xda) break;  // entropy-coded data follows
    i += 2 + length;
  }
  EXPECT_TRUE(baseline);
  EXPECT_FALSE(progressive);
  EXPECT_EQ(firstQuantizer, 5);
}

// The memory a thumbnail needs, and a place among those being made, are taken before any pixel
// is decoded, waited for within the admission wait, and given back when it is done (the
// file's bytes when the thumbnail goes).
TEST(MakeThumbnail, TakesItsMemoryFromTheBudget) {
  using namespace std::chrono_literals;
  // The budget is 64 MiB, enough for one 1000 x 750 to 200 x 150 thumbnail.
  const Bytes png = writePng(1000, 750, solid({10, 200, 30}));
  SharedBudget budget(64 << 20);
  {
    auto made = makeThumbnail(png, 200, {.memory = &budget, .admissionWait = 0ms});
    ASSERT_TRUE(made) << describe(made);
    EXPECT_GT(made->memory.units(), 0u);
    EXPECT_LE(made->memory.units(), made->jpeg.capacity());
    EXPECT_EQ(budget.available(), budget.total() - made->memory.units());
  }
  EXPECT_EQ(budget.available(), budget.total());

  // Taking the whole budget leaves nothing. The next call must wait out its 50ms and then report
  // kNotAdmitted instead of decoding.
  auto taken = budget.tryReserve(budget.total());
  ASSERT_TRUE(taken);
  auto refused = makeThumbnail(png, 200, {.memory = &budget, .admissionWait = 50ms});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, UnchangedReason::kNotAdmitted);

  // The other thread frees the budget after 100ms, well inside the 5000ms wait, so the waiting
  // call must be admitted. join comes before the check, so the thread ends within the test.
  std::thread giver([&] {
    std::this_thread::sleep_for(100ms);
    taken->release();
  });
  auto waited = makeThumbnail(png, 200, {.memory = &budget, .admissionWait = 5000ms});
  giver.join();
  EXPECT_TRUE(waited) << describe(waited);

  // A place among the thumbnails being made is waited for the same way.
  SharedBudget places(1);
  auto busy = places.tryReserve(1);
  ASSERT_TRUE(busy);
  auto placeless = makeThumbnail(png, 200, {.places = &places, .admissionWait = 50ms});
  ASSERT_FALSE(placeless);
  EXPECT_EQ(placeless.error().reason, UnchangedReason::kNotAdmitted);
  busy->release();
  EXPECT_TRUE(makeThumbnail(png, 200, {.places = &places, .admissionWait = 50ms}));
  EXPECT_EQ(places.available(), 1u);

  // More than the whole budget is refused at once, before the picture is decoded.
  SharedBudget tiny(1 << 20);
  const auto started = std::chrono::steady_clock::now();
  // A 3999-wide canvas (3999 x 2999) needs more than the whole 1 MiB budget. It must be refused at
  // once rather than after the 5000ms wait, and the check that less than 1s has passed shows this.
  auto tooBig = makeThumbnail(png, 3999, {.memory = &tiny, .admissionWait = 5000ms});
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().reason, UnchangedReason::kNotAdmitted);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace varnoke::proxy
