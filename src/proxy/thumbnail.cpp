/*
 * Turns picture bytes into a JPEG thumbnail, or into a reason to send them unchanged.
 * makeThumbnail checks the width and the content length, recognises the format by its leading
 * signature and lets that format's decoder produce a picture already sized for the thumbnail. It
 * then scales the picture onto a canvas and encodes the canvas as JPEG. planThumbnail holds the
 * size arithmetic and its bounds, and describeUnchangedReason names each refusal.
 */
#include "proxy/thumbnail.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "proxy/thumbnail_codecs.h"

namespace varnoke::proxy {

namespace {

// Returns std::unexpected, so one call serves as the error of any std::expected whose error type
// is Unchanged, whether it carries a ThumbnailSize or a Thumbnail.
std::unexpected<Unchanged> unchanged(UnchangedReason reason, std::string detail = {}) {
  return std::unexpected(Unchanged{reason, std::move(detail)});
}

// Content shorter than the prefix is refused before memcmp, so nothing past its end is read.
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
  // std::from_chars for an unsigned type takes no sign, so one leading sign is removed here and
  // remembered; "+-5" still fails because the second sign reaches from_chars.
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
    negative = w.front() == '-';
    w.remove_prefix(1);
  }
  if (w.empty()) return std::nullopt;
  uint64_t value = 0;
  // from_chars would take neither a sign here nor anything after the digits.
  const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
  // A number too large even for uint64_t gives result_out_of_range and is refused like any
  // non-number.
  if (error != std::errc() || end != w.data() + w.size()) return std::nullopt;
  // "-0" is refused too, since a minus fails whatever the value; the upper bound also keeps the
  // cast below within int.
  if (negative || value < kMinThumbnailWidth || value > kMaxThumbnailWidth) return std::nullopt;
  return static_cast<int>(value);
}

PictureFormat detectPictureFormat(std::span<const uint8_t> content) {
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
  // The side tests come first and || stops there, so the product is only taken for sides of at
  // most kMaxPictureSide and cannot overflow.
  if (pictureWidth > kMaxPictureSide || pictureHeight > kMaxPictureSide ||
      pictureWidth * pictureHeight > kMaxPicturePixels) {
    return unchanged(UnchangedReason::kPictureTooLarge, dimensions(pictureWidth, pictureHeight));
  }
  // The fraction is dropped: 4000 x 3000 at width 200 gives 3000 * 200 / 4000 = 150, while 1000 x
  // 3 gives 600 / 1000 = 0, which is refused below.
  const uint64_t height = pictureHeight * static_cast<uint64_t>(width) / pictureWidth;
  if (height == 0) {
    return unchanged(UnchangedReason::kEmptyThumbnail, dimensions(pictureWidth, pictureHeight));
  }
  // A narrow, tall picture passes the picture bounds yet asks for a huge thumbnail: 100 x 20000 at
  // width 3999 gives height 799800, about 3.2 billion pixels.
  if (height * static_cast<uint64_t>(width) > kMaxCanvasPixels) {
    return unchanged(UnchangedReason::kCanvasTooLarge, dimensions(width, height));
  }
  return ThumbnailSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

std::expected<Thumbnail, Unchanged> makeThumbnail(std::span<const uint8_t> content, int width,
                                                  const ThumbnailOptions& options) {
  if (width < kMinThumbnailWidth || width > kMaxThumbnailWidth) {
    return unchanged(UnchangedReason::kInvalidWidth, std::to_string(width));
  }
  if (content.size() > kMaxThumbnailSourceBytes) {
    return unchanged(UnchangedReason::kSourceTooLarge, std::to_string(content.size()));
  }
  try {
    // Starts as kNotAPicture, so the kNone case, which assigns nothing, ends in that refusal.
    std::expected<DecodedPicture, Unchanged> decoded = unchanged(UnchangedReason::kNotAPicture);
    switch (detectPictureFormat(content)) {
      case PictureFormat::kJpeg:
        decoded = decodeJpeg(content, width, options.reducedScaleJpeg);
        break;
      case PictureFormat::kPng:
        decoded = decodePng(content, width);
        break;
      case PictureFormat::kGif:
        decoded = decodeGif(content, width);
        break;
      case PictureFormat::kNone:
        break;
    }
    if (!decoded) return std::unexpected(std::move(decoded.error()));

    const ThumbnailSize size = decoded->size;
    std::optional<Canvas> canvas = scaleOntoCanvas(decoded->picture, size.width, size.height);
    if (!canvas) return unchanged(UnchangedReason::kUndecodable, "out of memory for the canvas");
    decoded->picture.pixels.reset();  // the picture's memory is not needed while encoding

    auto jpeg = encodeJpeg(*canvas, kThumbnailJpegQuality);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return Thumbnail{std::move(*jpeg), size.width, size.height};
  } catch (const std::bad_alloc&) {
    return unchanged(UnchangedReason::kUndecodable, "out of memory");
  } catch (const std::exception& e) {
    return unchanged(UnchangedReason::kUndecodable, e.what());
  }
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
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace varnoke::proxy
