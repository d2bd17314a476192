/*
 * Makes a thumbnail by streaming rows instead of holding a whole picture. makeThumbnail checks the
 * width and the length, recognises the format from the source's first 8 bytes and hands the source
 * to that format's decoder together with a ThumbnailPipeline. The pipeline needs its hooks in this
 * order: plan with the header size, then begin with the decoder's memory need, then rowBuffer and
 * rowDone for each row. begin takes a place and memory from the shared budgets and builds the JPEG
 * encoder and a row scaler that feeds it; finish closes both into the file. Any hook may record a
 * refusal, and makeThumbnail reports that before the decoder's own failure.
 */
#include "proxy/thumbnail/thumbnail.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "proxy/thumbnail/thumbnail_codecs.h"
#include "proxy/thumbnail/thumbnail_source.h"

namespace varnoke::proxy {

namespace {

// Returns std::unexpected, so one call fits every std::expected here whose error type is
// Unchanged.
std::unexpected<Unchanged> unchanged(UnchangedReason reason, std::string detail = {}) {
  return std::unexpected(Unchanged{reason, std::move(detail)});
}

bool startsWith(std::span<const uint8_t> content, std::string_view prefix) {
  return content.size() >= prefix.size() &&
         std::memcmp(content.data(), prefix.data(), prefix.size()) == 0;
}

std::string dimensions(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

std::optional<int> parseThumbnailWidth(std::string_view w) {
  bool negative = false;
  // from_chars for an unsigned type accepts no sign, so a single leading sign is removed here;
  // "+-5" still fails because its second sign reaches from_chars.
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
    negative = w.front() == '-';
    w.remove_prefix(1);
  }
  if (w.empty()) return std::nullopt;
  uint64_t value = 0;
  // from_chars would take neither a sign here nor anything after the digits.
  const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
  // Overlong numbers give result_out_of_range and are refused like text; the range test below
  // keeps the int cast exact.
  if (error != std::errc() || end != w.data() + w.size()) return std::nullopt;
  if (negative || value < kMinThumbnailWidth || value > kMaxThumbnailWidth) return std::nullopt;
  return static_cast<int>(value);
}

PictureFormat detectPictureFormat(std::span<const uint8_t> content) {
  // Each test needs the whole signature, so content of a few bytes, or none, gives kNone.
  if (startsWith(content, "\xff\xd8")) return PictureFormat::kJpeg;
  if (startsWith(content, "\x89PNG\r\n\x1a\n")) return PictureFormat::kPng;
  if (startsWith(content, "GIF87a") || startsWith(content, "GIF89a")) return PictureFormat::kGif;
  return PictureFormat::kNone;
}

std::expected<ThumbnailSize, Unchanged> planThumbnail(uint64_t pictureWidth, uint64_t pictureHeight,
                                                      int width) {
  if (width < kMinThumbnailWidth || width > kMaxThumbnailWidth) {
    return unchanged(UnchangedReason::kInvalidWidth, std::to_string(width));
  }
  if (pictureWidth == 0 || pictureHeight == 0) {
    return unchanged(UnchangedReason::kEmptyPicture, dimensions(pictureWidth, pictureHeight));
  }
  // The side tests short-circuit first, so the product is only taken for sides of at most
  // kMaxPictureSide and cannot overflow.
  if (pictureWidth > kMaxPictureSide || pictureHeight > kMaxPictureSide ||
      pictureWidth * pictureHeight > kMaxPicturePixels) {
    return unchanged(UnchangedReason::kPictureTooLarge, dimensions(pictureWidth, pictureHeight));
  }
  // For example, 4000 x 3000 at width 200 gives 3000 * 200 / 4000 = 150, and 1000 x 3 at width 200
  // gives 0, refused next.
  const uint64_t height = pictureHeight * static_cast<uint64_t>(width) / pictureWidth;
  if (height == 0) {
    return unchanged(UnchangedReason::kEmptyThumbnail, dimensions(pictureWidth, pictureHeight));
  }
  // For example, 100 x 20000 at width 3999 passes the picture bounds but gives height 799800,
  // about 3.2 billion pixels.
  if (height * static_cast<uint64_t>(width) > kMaxCanvasPixels) {
    return unchanged(UnchangedReason::kCanvasTooLarge, dimensions(width, height));
  }
  return ThumbnailSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

namespace {

// A thumbnail being made: the consumer of a decoder's rows. It plans the size, takes the
// memory the decoder, the scaler and the encoder need from the budget, and passes every row
// on to the scaler, which hands thumbnail rows to the encoder.
class ThumbnailPipeline final : public RowConsumer {
 public:
  // options_ is kept by reference, so the options passed to makeThumbnail must outlive this
  // pipeline, which lives inside that call.
  ThumbnailPipeline(int width, const ThumbnailOptions& options)
      : width_(width), options_(options) {}

  std::optional<ThumbnailSize> plan(uint64_t pictureWidth,
                                    uint64_t pictureHeight) noexcept override {
    // The hooks are noexcept, so an exception escaping them would terminate the process; each
    // catches it and records a refusal instead, and returning nullopt asks the decoder to stop.
    try {
      auto size = planThumbnail(pictureWidth, pictureHeight, width_);
      if (!size) return stop(std::move(size.error()));
      // start sizes the scaler and encoder from size_, and finish reports it, so plan must have
      // succeeded before begin.
      size_ = *size;
      return size_;
    } catch (const std::exception&) {
      // The detail stays empty, so recording this refusal allocates nothing even when the
      // exception was bad_alloc.
      return stop({UnchangedReason::kUndecodable, {}});
    }
  }

  bool begin(const SourceRows& rows, uint64_t decoderBytes) noexcept override {
    try {
      return start(rows, decoderBytes);
    } catch (const std::exception&) {
      stop({UnchangedReason::kUndecodable, {}});
      return false;
    }
  }

  // scaler_ is set only once begin succeeded, and these row hooks use it without a check.
  uint8_t* rowBuffer(uint32_t y) noexcept override { return scaler_->rowBuffer(y); }

  bool rowDone(uint32_t y) noexcept override {
    if (scaler_->rowDone(y)) return true;
    // The scaler hands its rows to the encoder, so its failure is reported as an encoding failure.
    stop({UnchangedReason::kEncodeFailed, {}});
    return false;
  }

  // After the decoder delivered every row: the finished thumbnail.
  std::expected<Thumbnail, Unchanged> finish() noexcept {
    // The scaler is finished before the encoder, in the direction rows flow, and only then is the
    // JPEG taken.
    if (!scaler_->finish()) return std::unexpected(Unchanged{UnchangedReason::kEncodeFailed, ""});
    auto jpeg = encoder_->finish();
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    Thumbnail thumbnail{std::move(*jpeg), size_.width, size_.height, {}};
    // Only the memory reservation moves into the thumbnail, shrunk to the JPEG's capacity, so the
    // budget keeps counting the file while a slow client is served; place_ stays in the pipeline.
    if (reservation_) {
      reservation_->shrinkTo(thumbnail.jpeg.capacity());
      thumbnail.memory = std::move(*reservation_);
    }
    return thumbnail;
  }

  // Why the pipeline stopped the decoder, when it did.
  const std::optional<Unchanged>& refusal() const { return refusal_; }

 private:
  // Takes a place and the memory, then makes the encoder and the scaler.
  bool start(const SourceRows& rows, uint64_t decoderBytes) {
    // The whole need is reckoned before any pixel is decoded: the decoder's own bytes plus what
    // the scaler and encoder report for this size.
    const uint64_t needed = decoderBytes + RowScaler::memoryBytes(rows, size_.width, size_.height) +
                            JpegRowEncoder::memoryBytes(size_);
    // One deadline covers both waits: with admissionWait at 100 ms and 70 ms spent on the place,
    // the memory waits at most 30 ms; waitLeft turns a passed deadline into 0, never a negative
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + options_.admissionWait;
    auto waitLeft = [&] {
      return std::max(std::chrono::milliseconds(0),
                      std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()));
    };
    // The place is reserved before the memory, so a thumbnail still waiting for a place holds none
    // of the memory budget. A null budget means no limit and leaves its reservation empty.
    if (options_.places != nullptr) {
      place_ = options_.places->reserve(1, waitLeft());
      if (!place_) {
        stop({UnchangedReason::kNotAdmitted, "no place free in time"});
        return false;
      }
    }
    if (options_.memory != nullptr) {
      reservation_ = options_.memory->reserve(needed, waitLeft());
      if (!reservation_) {
        stop({UnchangedReason::kNotAdmitted,
              std::to_string((needed + (1 << 20) - 1) >> 20) + " MiB not free in time"});
        return false;
      }
    }
    // The encoder is made first because the scaler is given a reference to it.
    encoder_ = JpegRowEncoder::make(size_, kThumbnailJpegQuality);
    if (!encoder_) {
      stop({UnchangedReason::kEncodeFailed, "the encoder cannot be made"});
      return false;
    }
    scaler_ = RowScaler::make(rows, size_.width, size_.height, *encoder_);
    if (!scaler_) {
      stop({UnchangedReason::kUndecodable, "out of memory for the rows"});
      return false;
    }
    return true;
  }

  // Records why the decoder is stopped. Moving the reason in allocates nothing.
  std::nullopt_t stop(Unchanged why) noexcept {
    refusal_ = std::move(why);
    return std::nullopt;
  }

  const int width_;
  const ThumbnailOptions& options_;
  ThumbnailSize size_;
  std::optional<BudgetReservation> place_;
  std::optional<BudgetReservation> reservation_;
  // Declared before the scaler that hands it rows, so that it outlives the scaler.
  std::unique_ptr<JpegRowEncoder> encoder_;
  std::unique_ptr<RowScaler> scaler_;
  // Each stop overwrites it; makeThumbnail reads it after the decoder returns.
  std::optional<Unchanged> refusal_;
};

}  // namespace

std::expected<Thumbnail, Unchanged> makeThumbnail(PictureSource& content, int width,
                                                  const ThumbnailOptions& options) {
  if (width < kMinThumbnailWidth || width > kMaxThumbnailWidth) {
    return unchanged(UnchangedReason::kInvalidWidth, std::to_string(width));
  }
  if (content.size() > kMaxThumbnailSourceBytes) {
    return unchanged(UnchangedReason::kSourceTooLarge, std::to_string(content.size()));
  }
  try {
    // 8 bytes is the longest signature detectPictureFormat compares.
    const PictureFormat format = detectPictureFormat(content.readAt(0, 8));
    // Unrecognised content is refused before any pipeline exists, so it takes no place and no
    // memory.
    if (format == PictureFormat::kNone) return unchanged(UnchangedReason::kNotAPicture);

    ThumbnailPipeline pipeline(width, options);
    std::optional<Unchanged> failed;
    switch (format) {
      case PictureFormat::kJpeg:
        failed = decodeJpeg(content, pipeline, options.reducedScaleJpeg);
        break;
      case PictureFormat::kPng:
        failed = decodePng(content, pipeline);
        break;
      case PictureFormat::kGif:
        failed = decodeGif(content, pipeline);
        break;
      case PictureFormat::kNone:
        break;
    }
    // The pipeline's reason comes first, so a stop it asked for is reported as such even when the
    // decoder also returns a failure.
    if (pipeline.refusal()) return std::unexpected(*pipeline.refusal());
    if (failed) return std::unexpected(std::move(*failed));
    return pipeline.finish();
  } catch (const std::bad_alloc&) {
    return unchanged(UnchangedReason::kUndecodable, "out of memory");
  } catch (const std::exception& e) {
    return unchanged(UnchangedReason::kUndecodable, e.what());
  }
}

std::expected<Thumbnail, Unchanged> makeThumbnail(std::span<const uint8_t> content, int width,
                                                  const ThumbnailOptions& options) {
  // Both overloads share every check; the source only wraps the caller's span for the length of
  // this call.
  MemoryPictureSource source(content);
  return makeThumbnail(source, width, options);
}

std::string_view describeUnchangedReason(UnchangedReason reason) {
  switch (reason) {
    case UnchangedReason::kInvalidWidth:
      return "invalid width";
    case UnchangedReason::kSourceTooLarge:
      return "content too large to decode";
    case UnchangedReason::kNotAPicture:
      return "not a picture";
    case UnchangedReason::kUndecodable:
      return "picture does not decode";
    case UnchangedReason::kEmptyPicture:
      return "picture has no width or height";
    case UnchangedReason::kPictureTooLarge:
      return "picture too large";
    case UnchangedReason::kEmptyThumbnail:
      return "thumbnail would be 0 pixels high";
    case UnchangedReason::kCanvasTooLarge:
      return "thumbnail too large";
    case UnchangedReason::kEncodeFailed:
      return "JPEG encoding failed";
    case UnchangedReason::kNotAdmitted:
      return "no memory or place free for the thumbnail in time";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace varnoke::proxy
