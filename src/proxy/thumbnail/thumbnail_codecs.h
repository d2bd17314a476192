// The thumbnail module's inner steps: the size plan checked against the bounds, one decoder
// per picture format that hands its rows on as it decodes them, and the JPEG encoder that
// takes the thumbnail row by row. Internal to the thumbnail module; thumbnail.h is the
// interface.
//
// The C libraries behind the codecs report errors by longjmp (libpng, libjpeg), so each keeps
// its library calls in C-style functions with trivially destructible locals, and what leaves
// a codec is a value. The calls a decoder makes into its RowConsumer never throw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/expected.h"
#include "proxy/thumbnail/thumbnail.h"
#include "proxy/thumbnail/thumbnail_scale.h"
#include "proxy/thumbnail/thumbnail_source.h"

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

// What a decoder hands a picture to. A decoder reads the header, asks plan() with the size it
// declares, then begin() with the rows it will deliver (possibly smaller than declared: a
// JPEG decoded at a reduced scale) and the memory it needs itself, and then delivers every
// row: rowBuffer(y), the row decoded into it, rowDone(y). A false or nothing from any of them
// stops the decoder at once; the consumer knows why.
class RowConsumer {
 public:
  virtual ~RowConsumer() = default;
  virtual std::optional<ThumbnailSize> plan(uint64_t pictureWidth,
                                            uint64_t pictureHeight) noexcept = 0;
  virtual bool begin(const SourceRows& rows, uint64_t decoderBytes) noexcept = 0;
  virtual uint8_t* rowBuffer(uint32_t y) noexcept = 0;
  virtual bool rowDone(uint32_t y) noexcept = 0;
};

// The decoders. Nothing when every row was delivered; otherwise why not: kUndecodable for any
// damage, truncation included (with the library's text), or whatever the consumer stopped
// for (the decoder then returns kUndecodable "stopped", and the consumer's reason counts).
std::optional<Unchanged> decodeJpeg(PictureSource& source, RowConsumer& consumer,
                                    bool reducedScale);
std::optional<Unchanged> decodePng(PictureSource& source, RowConsumer& consumer);
// The first frame, at the frame's own size; later frames are not read.
std::optional<Unchanged> decodeGif(PictureSource& source, RowConsumer& consumer);

// The reduced decoding scale for a JPEG: the largest denominator among 2, 4 and 8 (the
// scales libjpeg-turbo decodes fastest) whose scaled picture still covers the thumbnail in
// both directions, or 1 when none does.
int chooseJpegScaleDenominator(uint32_t pictureWidth, uint32_t pictureHeight,
                               ThumbnailSize thumbnail);

// Encodes a thumbnail as a baseline JPEG of a quality, 4:2:0, from its RGBA rows as they are
// drawn (colours as they stand, premultiplied; alpha dropped). Not thread-safe; never throws.
class JpegRowEncoder final : public RgbaRowSink {
 public:
  // The memory an encoder for a thumbnail of this size takes at most, the finished file
  // included.
  static uint64_t memoryBytes(ThumbnailSize size);
  // An encoder ready for the first row; null when it cannot be made.
  static std::unique_ptr<JpegRowEncoder> make(ThumbnailSize size, int quality);
  ~JpegRowEncoder() override;

  bool takeRow(const uint8_t* rgba) noexcept override;
  // The complete file after the last row, or kEncodeFailed.
  std::expected<std::vector<uint8_t>, Unchanged> finish() noexcept;

  struct State;  // libjpeg's structures, which point at each other: never moved

 private:
  JpegRowEncoder() = default;
  std::unique_ptr<State> state_;
};

}  // namespace varnoke::proxy
