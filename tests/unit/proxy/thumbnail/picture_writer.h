// Writes small GIF, JPEG and PNG files with the same libraries the service decodes with, so
// that tests and the fuzz seeds need no binary fixtures. Test code: failures abort.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

namespace varnoke::testing {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

using Bytes = std::vector<uint8_t>;
// The colour of the pixel at (x, y).
using PixelFn = std::function<Rgba(uint32_t x, uint32_t y)>;

inline PixelFn solid(Rgba c) {
  return [c](uint32_t, uint32_t) { return c; };
}

// ---- JPEG -------------------------------------------------------------------------------

enum class JpegKind { kRgb, kGray, kCmyk };

struct JpegOptions {
  JpegKind kind = JpegKind::kRgb;
  int quality = 95;
  int subsampling = TJSAMP_444;
  bool progressive = false;
};

// Grey takes the red channel; CMYK stores (r, g, b, 255) as Adobe-inverted inks, which
// reads back as (r, g, b).
inline Bytes writeJpeg(uint32_t width, uint32_t height, const PixelFn& pixel,
                       JpegOptions options = {}) {
  const int channels = options.kind == JpegKind::kGray ? 1 : options.kind == JpegKind::kRgb ? 3 : 4;
  Bytes raw(size_t{width} * height * channels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Rgba c = pixel(x, y);
      uint8_t* p = &raw[(size_t{y} * width + x) * channels];
      const uint8_t values[4] = {c.r, c.g, c.b, 255};
      for (int i = 0; i < channels; ++i) p[i] = values[i];
    }
  }
  const int format = channels == 1 ? TJPF_GRAY : channels == 3 ? TJPF_RGB : TJPF_CMYK;
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int subsampling = channels == 1 ? TJSAMP_GRAY : options.subsampling;
  const int flags = options.progressive ? TJFLAG_PROGRESSIVE : 0;
  if (tjCompress2(tj, raw.data(), static_cast<int>(width), 0, static_cast<int>(height), format,
                  &out, &size, subsampling, options.quality, flags) != 0) {
    std::abort();
  }
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// ---- PNG --------------------------------------------------------------------------------

struct PngOptions {
  int colorType = PNG_COLOR_TYPE_RGB;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  // Grey and RGB only: this colour becomes transparent through a tRNS chunk.
  bool transparentKey = false;
  Rgba key = {};
  // When not negative, only this many rows are compressed (each flushed into its own IDAT
  // chunk) before the end chunk: a small file that declares a larger picture.
  int writtenRows = -1;
};

namespace detail {

inline void appendPng(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

inline void flushPng(png_structp) {}

struct PngPlan {
  uint32_t width, height;
  int colorType, bitDepth, interlace;
  const png_color* palette;
  int paletteSize;
  const png_byte* paletteAlpha;
  int paletteAlphaSize;
  bool hasKey;
  png_color_16 key;
  uint32_t writtenRows;  // the end chunk follows without finishing the picture when < height
  const uint8_t* rows;   // writtenRows rows of rowBytes, in PNG's own sample layout
  size_t rowBytes;
};

// Appends a chunk with its length and checksum.
inline void appendChunk(Bytes* out, const char* type, const Bytes& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  const uint8_t header[8] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8),  static_cast<uint8_t>(length),
                             static_cast<uint8_t>(type[0]),      static_cast<uint8_t>(type[1]),
                             static_cast<uint8_t>(type[2]),      static_cast<uint8_t>(type[3])};
  out->insert(out->end(), header, header + 8);
  out->insert(out->end(), data.begin(), data.end());
  uLong crc = crc32(0, header + 4, 4);
  crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  out->insert(out->end(), tail, tail + 4);
}

// libpng reports errors by longjmp: plain locals only. Stops before the pixel data when the
// plan asks for fewer rows than the picture has.
inline bool encodePng(Bytes* out, const PngPlan* plan) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, appendPng, flushPng);
  png_set_IHDR(png, info, plan->width, plan->height, plan->bitDepth, plan->colorType,
               plan->interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (plan->paletteSize > 0) png_set_PLTE(png, info, plan->palette, plan->paletteSize);
  if (plan->paletteAlphaSize > 0) {
    png_set_tRNS(png, info, plan->paletteAlpha, plan->paletteAlphaSize, nullptr);
  }
  if (plan->hasKey) png_set_tRNS(png, info, nullptr, 0, &plan->key);
  png_write_info(png, info);
  if (plan->writtenRows < plan->height) {
    png_destroy_write_struct(&png, &info);
    return true;  // the caller adds the data chunk itself
  }
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < plan->height; ++y) png_write_row(png, plan->rows + y * plan->rowBytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

inline void putSample(std::vector<uint8_t>& row, size_t index, int bitDepth, uint8_t value) {
  if (bitDepth == 16) {
    row[index * 2] = value;  // value * 257, big-endian
    row[index * 2 + 1] = value;
  } else if (bitDepth == 8) {
    row[index] = value;
  } else {
    const int perByte = 8 / bitDepth;
    const int shift = 8 - bitDepth * (1 + static_cast<int>(index % perByte));
    row[index / perByte] |= static_cast<uint8_t>(value << shift);
  }
}

}  // namespace detail

// Grey takes the red channel, scaled down to the bit depth; a palette is built from the
// colours met (with a tRNS chunk when any is not opaque).
inline Bytes writePng(uint32_t width, uint32_t height, const PixelFn& pixel,
                      PngOptions options = {}) {
  const int type = options.colorType;
  const int samples = type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                      : type == PNG_COLOR_TYPE_RGB     ? 3
                      : type == PNG_COLOR_TYPE_GA      ? 2
                                                       : 1;
  const size_t rowBytes = (size_t{width} * samples * options.bitDepth + 7) / 8;
  std::vector<png_color> palette;
  std::vector<png_byte> alpha;
  std::vector<Rgba> seen;
  const uint32_t writtenRows =
      options.writtenRows < 0 ? height : std::min<uint32_t>(options.writtenRows, height);
  Bytes rows(rowBytes * writtenRows);
  {
    for (uint32_t y = 0; y < writtenRows; ++y) {
      std::vector<uint8_t> row(rowBytes);
      for (uint32_t x = 0; x < width; ++x) {
        const Rgba c = pixel(x, y);
        if (type == PNG_COLOR_TYPE_PALETTE) {
          size_t index = 0;
          while (index < seen.size() && !(seen[index] == c)) ++index;
          if (index == seen.size()) seen.push_back(c);
          detail::putSample(row, x, options.bitDepth, static_cast<uint8_t>(index));
          continue;
        }
        const int maxValue = (1 << std::min(options.bitDepth, 8)) - 1;
        const uint8_t values[4] = {c.r, c.g, c.b, c.a};
        const uint8_t grey[2] = {static_cast<uint8_t>(c.r * maxValue / 255), c.a};
        for (int s = 0; s < samples; ++s) {
          const uint8_t v = samples <= 2 ? grey[s] : values[s];
          detail::putSample(row, size_t{x} * samples + s, options.bitDepth, v);
        }
      }
      std::copy(row.begin(), row.end(), rows.begin() + y * rowBytes);
    }
    for (const Rgba& c : seen) {
      palette.push_back({c.r, c.g, c.b});
      alpha.push_back(c.a);
    }
    bool opaque = true;
    for (png_byte a : alpha) opaque = opaque && a == 255;
    if (opaque) alpha.clear();
    if (type == PNG_COLOR_TYPE_PALETTE && palette.empty()) palette.push_back({0, 0, 0});
  }
  png_color_16 key{};
  const int keyScale = options.bitDepth == 16 ? 257 : 1;
  key.gray = static_cast<png_uint_16>(options.key.r * ((1 << std::min(options.bitDepth, 8)) - 1) /
                                      255 * keyScale);
  key.red = static_cast<png_uint_16>(options.key.r * keyScale);
  key.green = static_cast<png_uint_16>(options.key.g * keyScale);
  key.blue = static_cast<png_uint_16>(options.key.b * keyScale);
  const detail::PngPlan plan{width,
                             height,
                             type,
                             options.bitDepth,
                             options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                             palette.data(),
                             static_cast<int>(palette.size()),
                             alpha.data(),
                             static_cast<int>(alpha.size()),
                             options.transparentKey,
                             key,
                             writtenRows,
                             rows.data(),
                             rowBytes};
  Bytes out;
  if (!detail::encodePng(&out, &plan)) std::abort();
  if (writtenRows == height) return out;
  // libpng writes the chunks before the pixel data; the few rows follow as one zlib stream
  // (each behind its filter byte) that ends long before the declared picture does.
  Bytes raw;
  for (uint32_t y = 0; y < writtenRows; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) !=
      Z_OK) {
    std::abort();
  }
  packed.resize(packedSize);
  detail::appendChunk(&out, "IDAT", packed);
  detail::appendChunk(&out, "IEND", {});
  return out;
}

// ---- GIF --------------------------------------------------------------------------------

struct GifFrame {
  uint32_t left = 0, top = 0, width = 0, height = 0;
  PixelFn pixel;         // colours are looked up in the file's palette
  int transparent = -1;  // palette index made transparent by a graphic control block
  bool interlaced = false;
};

namespace detail {

inline int appendGif(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

}  // namespace detail

// One global palette of up to 256 colours (padded to a power of two); each frame's pixels must
// use its colours.
inline Bytes writeGif(uint32_t screenWidth, uint32_t screenHeight, const std::vector<Rgba>& colors,
                      const std::vector<GifFrame>& frames) {
  int size = 2;
  while (size < static_cast<int>(colors.size())) size *= 2;
  std::vector<GifColorType> table(size);
  for (size_t i = 0; i < colors.size(); ++i) table[i] = {colors[i].r, colors[i].g, colors[i].b};
  const auto indexOf = [&colors](Rgba c) {
    c.a = 255;
    for (size_t i = 0; i < colors.size(); ++i) {
      if (colors[i] == c) return static_cast<GifPixelType>(i);
    }
    std::abort();
  };

  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, detail::appendGif, &error);
  if (gif == nullptr) std::abort();
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(size, table.data());
  if (EGifPutScreenDesc(gif, static_cast<int>(screenWidth), static_cast<int>(screenHeight), 8, 0,
                        map) == GIF_ERROR) {
    std::abort();
  }
  GifFreeMapObject(map);
  for (const GifFrame& frame : frames) {
    if (frame.transparent >= 0) {
      GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, frame.transparent};
      GifByteType block[4];
      EGifGCBToExtension(&control, block);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
    }
    if (EGifPutImageDesc(gif, static_cast<int>(frame.left), static_cast<int>(frame.top),
                         static_cast<int>(frame.width), static_cast<int>(frame.height),
                         frame.interlaced, nullptr) == GIF_ERROR) {
      std::abort();
    }
    std::vector<uint32_t> order;
    if (frame.interlaced) {
      const uint32_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (uint32_t y = starts[pass]; y < frame.height; y += steps[pass]) order.push_back(y);
      }
    } else {
      for (uint32_t y = 0; y < frame.height; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(frame.width);
    for (uint32_t y : order) {
      for (uint32_t x = 0; x < frame.width; ++x) line[x] = indexOf(frame.pixel(x, y));
      if (EGifPutLine(gif, line.data(), static_cast<int>(frame.width)) == GIF_ERROR) std::abort();
    }
  }
  if (EGifCloseFile(gif, &error) == GIF_ERROR) std::abort();
  return out;
}

}  // namespace varnoke::testing
