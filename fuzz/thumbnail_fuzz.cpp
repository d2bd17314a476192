// Fuzzes the thumbnail module with untrusted picture bytes: the GIF, JPEG and PNG decoders,
// the size plan and the scaler must never crash, leak, read out of bounds or allocate past the
// bounds (the fuzzer's memory limit catches that), and a thumbnail that is made must be a JPEG
// of exactly the planned size. Also reads the `w` parser's view of the same bytes.
//
// The last two bytes choose the width, so the seeds (fuzz/thumbnail_seeds.cpp) are pictures
// with two bytes after them.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <turbojpeg.h>

#include "proxy/thumbnail/thumbnail.h"
#include "proxy/thumbnail/thumbnail_codecs.h"

using namespace varnoke::proxy;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto w = parseThumbnailWidth(
          std::string_view(reinterpret_cast<const char*>(data), size < 12 ? size : 12))) {
    check(*w >= kMinThumbnailWidth && *w <= kMaxThumbnailWidth);
  }
  if (size < 2) return 0;
  const int width = 1 + ((data[size - 2] << 8 | data[size - 1]) % kMaxThumbnailWidth);
  const std::span<const uint8_t> content(data, size - 2);

  auto thumbnail = makeThumbnail(content, width);
  if (!thumbnail) {
    // Undecodable content is the common case; a picture that is not recognised never gets
    // as far as a decoder.
    if (detectPictureFormat(content) == PictureFormat::kNone) {
      check(thumbnail.error().reason == UnchangedReason::kNotAPicture);
    }
    return 0;
  }
  check(detectPictureFormat(content) != PictureFormat::kNone);
  check(thumbnail->width == static_cast<uint32_t>(width) && thumbnail->height > 0);
  check(uint64_t{thumbnail->width} * thumbnail->height <= kMaxCanvasPixels);

  tjhandle tj = tjInitDecompress();
  int outWidth = 0, outHeight = 0, subsampling = 0, colorspace = 0;
  const int rc = tjDecompressHeader3(tj, thumbnail->jpeg.data(), thumbnail->jpeg.size(), &outWidth,
                                     &outHeight, &subsampling, &colorspace);
  tjDestroy(tj);
  check(rc == 0 && outWidth == width && static_cast<uint32_t>(outHeight) == thumbnail->height);
  return 0;
}
