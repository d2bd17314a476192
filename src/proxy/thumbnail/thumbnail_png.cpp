// PNG decoding for thumbnails through libpng, row by row: a picture is never held whole, only
// libpng's own rows (and, for an interlaced picture, the rows the thumbnail samples). libpng
// reports errors by longjmp, so its calls sit in one C-style function whose locals are plain
// values, cleaned up by hand on the error path.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "proxy/thumbnail/thumbnail_codecs.h"

namespace varnoke::proxy {

namespace {

// Ancillary chunks a thumbnail has no use for; some carry compressed text or profiles that
// libpng would otherwise inflate.
constexpr png_byte kIgnoredChunks[] = "iCCP\0iTXt\0tEXt\0zTXt\0sPLT\0eXIf\0";
constexpr int kIgnoredChunkCount = 6;
// The most libpng may allocate for one chunk it keeps (a palette is 768 bytes).
constexpr png_alloc_size_t kMaxChunkBytes = 1 << 20;

// libpng's row buffers (a row of 8 bytes per pixel before the transformations, twice over)
// and its inflate state and chunk buffers.
constexpr uint64_t kPngDecoderBaseBytes = 256 * 1024;

struct PngSource {
  PictureSource* source;
  uint64_t offset;
  char message[200];
  RowConsumer* consumer;
  bool stopped;  // the consumer stopped the decoding
};

// The header's facts and what the pixel rows will hold once startRows has set libpng's
// transformations up.
struct PngLayout {
  png_uint_32 width;
  png_uint_32 height;
  png_byte colorType;
  bool hasTrns;
  PixelLayout layout;
  int paletteSize;
  png_color palette[256];
  int alphaSize;
  png_byte alpha[256];
};

void readBytes(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  while (length > 0) {
    const std::span<const uint8_t> got = source->source->readAt(source->offset, length);
    if (got.empty()) png_error(png, "unexpected end of data");
    std::memcpy(out, got.data(), got.size());
    source->offset += got.size();
    out += got.size();
    length -= got.size();
  }
}

[[noreturn]] void raiseError(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

png_structp createReader(PngSource* source) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, source, raiseError, ignoreWarning);
  if (png != nullptr) png_set_read_fn(png, source, readBytes);
  return png;
}

// Reads the chunks before the pixel data and fills `out`. Allocates nothing that depends on
// the picture's size, so any declared size can be read and then refused. Palettes stay
// indexed at one byte per pixel, grey without transparency stays grey, everything else
// becomes 8-bit RGB or straight RGBA.
void readHeader(png_structp png, png_infop info, PngLayout* out) {
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->colorType = png_get_color_type(png, info);
  out->hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  out->paletteSize = 0;
  out->alphaSize = 0;
  if (out->colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    if (png_get_PLTE(png, info, &palette, &out->paletteSize) == 0) png_error(png, "no palette");
    if (out->paletteSize > 256) out->paletteSize = 256;
    std::memcpy(out->palette, palette, sizeof(png_color) * out->paletteSize);
    if (out->hasTrns) {
      png_bytep alpha = nullptr;
      png_get_tRNS(png, info, &alpha, &out->alphaSize, nullptr);
      if (alpha == nullptr) out->alphaSize = 0;
      if (out->alphaSize > 256) out->alphaSize = 256;
      if (out->alphaSize > 0) std::memcpy(out->alpha, alpha, out->alphaSize);
    }
    out->layout = PixelLayout::kIndexed;
  } else if (out->colorType == PNG_COLOR_TYPE_GRAY && !out->hasTrns) {
    out->layout = PixelLayout::kGray;
  } else {
    const bool hasAlpha = out->hasTrns || (out->colorType & PNG_COLOR_MASK_ALPHA) != 0;
    out->layout = hasAlpha ? PixelLayout::kRgba : PixelLayout::kRgb;
  }
}

// Sets up the transformations that give rows in `layout`; returns the number of interlace
// passes. Allocates libpng's row buffers, so only for a picture within the bounds.
int startRows(png_structp png, png_infop info, const PngLayout* layout) {
  png_set_strip_16(png);
  if (layout->layout == PixelLayout::kIndexed) {
    png_set_packing(png);
  } else if (layout->layout == PixelLayout::kGray) {
    png_set_expand_gray_1_2_4_to_8(png);
  } else {
    png_set_expand(png);  // low-depth grey to 8 bits, tRNS to an alpha channel
    png_set_gray_to_rgb(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != layout->width * bytesPerPixel(layout->layout)) {
    png_error(png, "unexpected row format");
  }
  return passes;
}

// Decodes the whole picture into the consumer. The declared size is taken as it is (up to
// PNG's own limit), so that the consumer's plan can refuse a large picture by its own bounds
// before anything that grows with it is allocated. False on damage (message says what) or
// when the consumer stopped (stopped).
bool runPngDecode(PngSource* source) {
  png_structp png = createReader(source);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  PngLayout layout;
  readHeader(png, info, &layout);
  if (!source->consumer->plan(layout.width, layout.height)) {
    source->stopped = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const int passes = startRows(png, info, &layout);
  SourceRows rows;
  rows.width = layout.width;
  rows.height = layout.height;
  rows.layout = layout.layout;
  rows.inOrder = passes == 1;
  for (int i = 0; i < layout.paletteSize; ++i) {
    const png_color c = layout.palette[i];
    rows.palette[i] = {c.red, c.green, c.blue,
                       i < layout.alphaSize ? layout.alpha[i] : png_byte{0xff}};
  }
  const uint64_t needed = kPngDecoderBaseBytes + uint64_t{layout.width} * 8 * 4;
  if (!source->consumer->begin(rows, needed)) {
    source->stopped = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < layout.height; ++y) {
      png_read_row(png, source->consumer->rowBuffer(y), nullptr);
      if (!source->consumer->rowDone(y)) {
        source->stopped = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::optional<Unchanged> decodePng(PictureSource& picture, RowConsumer& consumer) {
  PngSource source{&picture, 0, "out of memory", &consumer, false};
  if (runPngDecode(&source)) return std::nullopt;
  return Unchanged{UnchangedReason::kUndecodable,
                   source.stopped ? std::string("stopped") : std::string(source.message)};
}

}  // namespace varnoke::proxy
