// GIF decoding for thumbnails through giflib's low-level reader, which returns error codes.
// Only the first frame is read, record by record, so later frames cost nothing, and its rows
// go to the thumbnail as they are decoded.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "proxy/thumbnail/thumbnail_codecs.h"

namespace varnoke::proxy {

namespace {

// giflib's state and its decompression tables.
constexpr uint64_t kGifDecoderBaseBytes = 64 * 1024;

struct GifSource {
  PictureSource* source;
  uint64_t offset;
};

int readBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  int done = 0;
  while (done < length) {
    const std::span<const uint8_t> got =
        source->source->readAt(source->offset, static_cast<size_t>(length - done));
    if (got.empty()) break;
    std::memcpy(out + done, got.data(), got.size());
    source->offset += got.size();
    done += static_cast<int>(got.size());
  }
  return done;
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifClose>;

std::unexpected<Unchanged> undecodable(int error) {
  const char* text = GifErrorString(error);
  return std::unexpected(Unchanged{UnchangedReason::kUndecodable, text ? text : "GIF error"});
}

// Reads the records before the first image and returns the transparent palette index their
// graphic control extension names, or -1; the reader is left at the first image descriptor.
std::expected<int, Unchanged> skipToFirstImage(GifFileType* gif) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return undecodable(gif->Error);
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        return transparent;
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return undecodable(gif->Error);
        GraphicsControlBlock control;
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
            DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
          transparent = control.TransparentColor;
        }
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return undecodable(gif->Error);
        }
        break;
      }
      default:  // the trailer before any image
        return std::unexpected(Unchanged{UnchangedReason::kUndecodable, "no image in the GIF"});
    }
  }
}

}  // namespace

std::optional<Unchanged> decodeGif(PictureSource& picture, RowConsumer& consumer) {
  GifSource source{&picture, 0};
  int error = 0;
  GifPtr gif(DGifOpen(&source, readBytes, &error));
  if (!gif) return undecodable(error).error();
  auto transparent = skipToFirstImage(gif.get());
  if (!transparent) return std::move(transparent.error());
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return undecodable(gif->Error).error();

  const GifImageDesc& frame = gif->Image;
  const auto stopped = Unchanged{UnchangedReason::kUndecodable, "stopped"};
  if (!consumer.plan(static_cast<uint64_t>(frame.Width), static_cast<uint64_t>(frame.Height))) {
    return stopped;
  }
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr) {
    return Unchanged{UnchangedReason::kUndecodable, "no colour table"};
  }

  SourceRows rows;
  rows.width = static_cast<uint32_t>(frame.Width);
  rows.height = static_cast<uint32_t>(frame.Height);
  rows.layout = PixelLayout::kIndexed;
  rows.inOrder = !frame.Interlace;
  const int count = std::min(colors->ColorCount, 256);
  for (int i = 0; i < count; ++i) {
    const GifColorType c = colors->Colors[i];
    rows.palette[i] = {c.Red, c.Green, c.Blue, 0xff};
  }
  if (*transparent >= 0 && *transparent < 256) rows.palette[*transparent] = {0, 0, 0, 0};
  if (!consumer.begin(rows, kGifDecoderBaseBytes + rows.width)) return stopped;

  // An interlaced frame sends every 8th row from 0, every 8th from 4, every 4th from 2, then
  // every 2nd from 1.
  struct Pass {
    uint32_t first, step;
  };
  static constexpr Pass kInterlaced[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  static constexpr Pass kSequential[] = {{0, 1}};
  const std::span<const Pass> passes =
      frame.Interlace ? std::span<const Pass>(kInterlaced) : std::span<const Pass>(kSequential);
  for (const Pass& pass : passes) {
    for (uint32_t y = pass.first; y < rows.height; y += pass.step) {
      if (DGifGetLine(gif.get(), consumer.rowBuffer(y), frame.Width) == GIF_ERROR) {
        return undecodable(gif->Error).error();
      }
      if (!consumer.rowDone(y)) return stopped;
    }
  }
  return std::nullopt;
}

}  // namespace varnoke::proxy
