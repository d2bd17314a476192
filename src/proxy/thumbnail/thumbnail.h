// Picture thumbnails for the file proxy: a GIF (its first frame), JPEG or PNG, recognised by its
// content, scaled to a requested width and encoded as a baseline JPEG of quality 85. Bytes in,
// JPEG out: no files, sockets or HTTP here. Whenever no thumbnail is made the caller sends the
// content unchanged; the value it gets says why, for tests and diagnostics.
//
// Thread safety: every function may run on many threads at once; nothing is cached.
// Memory: the picture is decoded row by row and the thumbnail drawn and encoded row by row,
// so a thumbnail holds two source rows (for an interlaced GIF or PNG: the rows the thumbnail
// samples, at most two per thumbnail row), the decoder's own buffers and the finished JPEG
// file; never the whole picture nor a canvas. A progressive (multi-scan) JPEG also holds all
// its coefficients, about 2 bytes per sample. That memory, reckoned from the header before any
// pixel is decoded, is taken from a budget shared by all thumbnails when the caller gives one,
// and so is a place among the thumbnails being made at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/shared_budget.h"

namespace varnoke::proxy {

// Widths from the `w` query parameter that ask for a thumbnail (4000 and above do not).
inline constexpr int kMinThumbnailWidth = 1;
inline constexpr int kMaxThumbnailWidth = 3999;

// Bounds that keep a request from making the service decode or allocate without limit.
// A picture above either of the first two is not decoded; a thumbnail above the third is not
// drawn (a narrow, tall picture at a large width would ask for an enormous canvas).
inline constexpr uint32_t kMaxPictureSide = 20'000;
inline constexpr uint64_t kMaxPicturePixels = 50'000'000;
inline constexpr uint64_t kMaxCanvasPixels = 16'000'000;
// Content longer than this is not decoded. Callers that read content into memory to try a
// thumbnail hold at most this much and send anything longer unchanged.
inline constexpr size_t kMaxThumbnailSourceBytes = size_t{64} << 20;

inline constexpr int kThumbnailJpegQuality = 85;

// Reads the `w` query value: a decimal integer with an optional leading sign ("+200", "0200"),
// nothing else around it, from kMinThumbnailWidth to kMaxThumbnailWidth. Anything else ("",
// "0", "4000", "abc", "12px", " 200") gives nullopt: no thumbnail.
std::optional<int> parseThumbnailWidth(std::string_view w);

enum class PictureFormat { kNone, kGif, kJpeg, kPng };

// Recognises a picture format by the content's first bytes (at most 8 are looked at), never by
// a name or a media type. kNone for anything else, including an empty or shorter prefix.
PictureFormat detectPictureFormat(std::span<const uint8_t> content);

// Why no thumbnail was made. In every case the content is to be sent unchanged.
enum class UnchangedReason {
  kInvalidWidth,     // the width is outside kMinThumbnailWidth..kMaxThumbnailWidth
  kSourceTooLarge,   // the content is longer than kMaxThumbnailSourceBytes
  kNotAPicture,      // not a GIF, JPEG or PNG by its first bytes
  kUndecodable,      // a damaged, truncated or unsupported picture, or out of memory
  kEmptyPicture,     // the picture has no width or no height
  kPictureTooLarge,  // a side above kMaxPictureSide or above kMaxPicturePixels in all
  kEmptyThumbnail,   // the thumbnail would be 0 pixels high (1000 x 3 at width 200)
  kCanvasTooLarge,   // the thumbnail would have more than kMaxCanvasPixels
  kEncodeFailed,     // the JPEG encoder failed
  kNotAdmitted,      // its memory, or a place among the thumbnails being made, was not free
                     // within the wait
};

struct Unchanged {
  UnchangedReason reason = UnchangedReason::kUndecodable;
  std::string detail;  // the library's or our own text, for diagnostics; may be empty
};

struct Thumbnail {
  std::vector<uint8_t> jpeg;  // a complete baseline JPEG file
  uint32_t width = 0;
  uint32_t height = 0;
  // The file's bytes in the budget, held until the thumbnail goes (it may wait a while for a
  // slow client); empty without a budget.
  BudgetReservation memory;
};

struct ThumbnailOptions {
  // Lets the JPEG decoder work at 1/2, 1/4 or 1/8 of the picture's size when that still covers
  // the thumbnail: the same output size for a fraction of the work. Off only to measure.
  bool reducedScaleJpeg = true;
  // Where the memory a thumbnail needs is taken from while it is made; null: no limit.
  SharedBudget* memory = nullptr;
  // Places for thumbnails being made at once, one each; null: no limit.
  SharedBudget* places = nullptr;
  // How long a thumbnail waits for its place and its memory before it gives up
  // (kNotAdmitted).
  std::chrono::milliseconds admissionWait{0};
};

class PictureSource;

// Makes the thumbnail of `content` at `width` pixels. Its height is the picture's height times
// `width` divided by the picture's width, fraction dropped; a width above the picture's
// enlarges it. The picture is scaled with the approximate bilinear kernel onto a fully
// transparent RGBA canvas; the canvas is encoded with its colours premultiplied by alpha and
// the alpha dropped, so transparent areas come out black. For a GIF the picture is its first
// frame, at the frame's own size. Every bound is checked from the picture's header before the
// pixels are decoded, so a small file declaring a huge picture costs no memory.
// Returns the thumbnail, or Unchanged with the reason.
std::expected<Thumbnail, Unchanged> makeThumbnail(PictureSource& content, int width,
                                                  const ThumbnailOptions& options = {});
// The same for content in memory.
std::expected<Thumbnail, Unchanged> makeThumbnail(std::span<const uint8_t> content, int width,
                                                  const ThumbnailOptions& options = {});

// A short lower-case name for a reason ("not a picture"), for logs and test output.
std::string_view describeUnchangedReason(UnchangedReason reason);

}  // namespace varnoke::proxy
