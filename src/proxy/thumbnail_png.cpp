// PNG decoding for thumbnails through libpng. libpng reports errors by longjmp, so its calls
// sit in two C-style functions (one for the header, one for the pixels) whose locals are
// plain values, cleaned up by hand on the error path; everything C++ (the size plan, the
// allocation) happens between the two.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "proxy/thumbnail_codecs.h"

namespace varnoke::proxy {

namespace {

// Ancillary chunks a thumbnail has no use for; some carry compressed text or profiles that
// libpng would otherwise inflate.
constexpr png_byte kIgnoredChunks[] = "iCCP\0iTXt\0tEXt\0zTXt\0sPLT\0eXIf\0";
constexpr int kIgnoredChunkCount = 6;
// The most libpng may allocate for one chunk it keeps (a palette is 768 bytes).
constexpr png_alloc_size_t kMaxChunkBytes = 1 << 20;

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t offset;
  char message[200];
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
  if (source->size - source->offset < length) png_error(png, "unexpected end of data");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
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

// Reads the header into `layout`. The declared size is taken as it is (up to PNG's own
// limit), so that the caller can refuse a large picture by its own bounds.
bool readPngHeader(PngSource* source, PngLayout* layout) {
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
  readHeader(png, info, layout);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Decodes the rows into `pixels` (height rows of rowBytes each), after checking that the
// header still declares what `planned` says.
bool readPngPixels(PngSource* source, const PngLayout* planned, uint8_t* pixels, size_t rowBytes) {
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
  png_set_user_limits(png, planned->width, planned->height);
  PngLayout layout;
  readHeader(png, info, &layout);
  if (layout.width != planned->width || layout.height != planned->height ||
      layout.layout != planned->layout) {
    png_error(png, "header changed between reads");
  }
  const int passes = startRows(png, info, &layout);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < layout.height; ++y) {
      png_read_row(png, pixels + y * rowBytes, nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::unexpected<Unchanged> undecodable(const PngSource& source) {
  return std::unexpected(Unchanged{UnchangedReason::kUndecodable, source.message});
}

}  // namespace

std::expected<DecodedPicture, Unchanged> decodePng(std::span<const uint8_t> content, int width) {
  PngSource source{content.data(), content.size(), 0, "out of memory"};
  PngLayout layout;
  if (!readPngHeader(&source, &layout)) return undecodable(source);
  auto size = planThumbnail(layout.width, layout.height, width);
  if (!size) return std::unexpected(std::move(size.error()));

  std::optional<Picture> picture = allocatePicture(layout.width, layout.height, layout.layout);
  if (!picture) return std::unexpected(Unchanged{UnchangedReason::kUndecodable, "out of memory"});
  for (int i = 0; i < layout.paletteSize; ++i) {
    const png_color c = layout.palette[i];
    picture->palette[i] = {c.red, c.green, c.blue,
                           i < layout.alphaSize ? layout.alpha[i] : png_byte{0xff}};
  }
  source.offset = 0;
  if (!readPngPixels(&source, &layout, picture->pixels.get(), picture->rowBytes())) {
    return undecodable(source);
  }
  return DecodedPicture{std::move(*picture), *size};
}

}  // namespace varnoke::proxy
