// The thumbnail module's inner steps: the size plan checked against the bounds, one decoder
// per picture format and the JPEG encoder. Internal to the thumbnail module; thumbnail.h is
// the interface.
//
// The C libraries behind the decoders report some errors by longjmp (libpng), so each keeps
// its library calls in one C-style function with trivially destructible locals, and what
// leaves a decoder is a value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/expected.h"
#include "proxy/thumbnail.h"
#include "proxy/thumbnail_scale.h"

namespace varnoke::proxy {

struct ThumbnailSize {
  uint32_t width = 0;
  uint32_t height = 0;

  friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// The thumbnail's size for a picture of pictureWidth x pictureHeight (as its header declares)
// at `width`, or the reason to leave the content unchanged: kInvalidWidth, kEmptyPicture,
// kPictureTooLarge, kEmptyThumbnail, kCanvasTooLarge (checked in that order).
std::expected<ThumbnailSize, Unchanged> planThumbnail(uint64_t pictureWidth, uint64_t pictureHeight,
                                                      int width);

// A decoded picture and the thumbnail size planned from its header. The picture may be
// smaller than its header says (a JPEG decoded at a reduced scale), never smaller than the
// thumbnail.
struct DecodedPicture {
  Picture picture;
  ThumbnailSize size;
};

// Each decoder reads the header, plans the thumbnail (returning planThumbnail's refusal
// before any pixel memory is allocated), then decodes the pixels. Any damage, truncation
// included, is kUndecodable.
std::expected<DecodedPicture, Unchanged> decodeJpeg(std::span<const uint8_t> content, int width,
                                                    bool reducedScale);
std::expected<DecodedPicture, Unchanged> decodePng(std::span<const uint8_t> content, int width);
// The first frame, at the frame's own size; later frames are not read.
std::expected<DecodedPicture, Unchanged> decodeGif(std::span<const uint8_t> content, int width);

// The reduced decoding scale for a JPEG: the largest denominator among 2, 4 and 8 (the
// scales libjpeg-turbo decodes fastest) whose scaled picture still covers the thumbnail in
// both directions, or 1 when none does.
int chooseJpegScaleDenominator(uint32_t pictureWidth, uint32_t pictureHeight,
                               ThumbnailSize thumbnail);

// The canvas as a baseline JPEG of `quality`, its colours as they stand (premultiplied) and its
// alpha dropped. kEncodeFailed when the encoder fails.
std::expected<std::vector<uint8_t>, Unchanged> encodeJpeg(const Canvas& canvas, int quality);

}  // namespace varnoke::proxy
