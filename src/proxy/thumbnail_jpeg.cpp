// JPEG decoding and encoding for thumbnails, through libjpeg-turbo's TurboJPEG API, which
// reports failures as return values (its own longjmp stays inside the library).
#include <memory>
#include <string>

#include <turbojpeg.h>

#include "core/c_handles.h"
#include "proxy/thumbnail_codecs.h"

namespace varnoke::proxy {

namespace {

using TjHandle = std::unique_ptr<void, CFree<&tjDestroy>>;
using TjBuffer = std::unique_ptr<unsigned char, CFree<&tjFree>>;

// Any warning counts as damage: a truncated or corrupt picture is sent as it is rather than
// turned into a thumbnail with grey gaps. The scan limit stops progressive files that would
// make the decoder repeat its work thousands of times.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

std::unexpected<Unchanged> undecodable(tjhandle handle) {
  return std::unexpected(Unchanged{UnchangedReason::kUndecodable, tjGetErrorStr2(handle)});
}

// Photoshop, which writes most CMYK JPEG files, stores the inks inverted (255 is no ink),
// and libjpeg passes them on as stored; each colour is then ink-free light times key.
void invertedCmykToRgba(Picture& picture) {
  uint8_t* p = picture.pixels.get();
  const size_t count = size_t{picture.width} * picture.height;
  for (size_t i = 0; i < count; ++i, p += 4) {
    const unsigned k = p[3];
    p[0] = static_cast<uint8_t>((p[0] * k + 127) / 255);
    p[1] = static_cast<uint8_t>((p[1] * k + 127) / 255);
    p[2] = static_cast<uint8_t>((p[2] * k + 127) / 255);
    p[3] = 0xff;
  }
}

}  // namespace

int chooseJpegScaleDenominator(uint32_t pictureWidth, uint32_t pictureHeight,
                               ThumbnailSize thumbnail) {
  int numScales = 0;
  const tjscalingfactor* scales = tjGetScalingFactors(&numScales);
  int best = 1;
  for (int i = 0; scales && i < numScales; ++i) {
    const tjscalingfactor f = scales[i];
    if (f.num != 1 || (f.denom != 2 && f.denom != 4 && f.denom != 8) || f.denom <= best) continue;
    if (static_cast<uint32_t>(TJSCALED(static_cast<int>(pictureWidth), f)) >= thumbnail.width &&
        static_cast<uint32_t>(TJSCALED(static_cast<int>(pictureHeight), f)) >= thumbnail.height) {
      best = f.denom;
    }
  }
  return best;
}

std::expected<DecodedPicture, Unchanged> decodeJpeg(std::span<const uint8_t> content, int width,
                                                    bool reducedScale) {
  TjHandle tj(tjInitDecompress());
  if (!tj) return undecodable(nullptr);
  int pictureWidth = 0, pictureHeight = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), content.data(), content.size(), &pictureWidth, &pictureHeight,
                          &subsampling, &colorspace) != 0) {
    return undecodable(tj.get());
  }
  // A JPEG frame cannot be empty; a header read that reports no size found no frame.
  if (pictureWidth <= 0 || pictureHeight <= 0) {
    return std::unexpected(Unchanged{UnchangedReason::kUndecodable, "no picture in the JPEG"});
  }
  auto size = planThumbnail(static_cast<uint64_t>(pictureWidth),
                            static_cast<uint64_t>(pictureHeight), width);
  if (!size) return std::unexpected(std::move(size.error()));

  const tjscalingfactor scale{
      1, reducedScale ? chooseJpegScaleDenominator(pictureWidth, pictureHeight, *size) : 1};
  const int decodedWidth = TJSCALED(pictureWidth, scale);
  const int decodedHeight = TJSCALED(pictureHeight, scale);

  PixelLayout layout = PixelLayout::kRgb;
  int pixelFormat = TJPF_RGB;
  if (colorspace == TJCS_GRAY) {
    layout = PixelLayout::kGray;
    pixelFormat = TJPF_GRAY;
  } else if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    layout = PixelLayout::kRgba;
    pixelFormat = TJPF_CMYK;
  }
  std::optional<Picture> picture = allocatePicture(decodedWidth, decodedHeight, layout);
  if (!picture) {
    return std::unexpected(Unchanged{UnchangedReason::kUndecodable, "out of memory"});
  }
  if (tjDecompress2(tj.get(), content.data(), content.size(), picture->pixels.get(), decodedWidth,
                    0, decodedHeight, pixelFormat, kDecodeFlags) != 0) {
    return undecodable(tj.get());
  }
  if (pixelFormat == TJPF_CMYK) invertedCmykToRgba(*picture);
  return DecodedPicture{std::move(*picture), *size};
}

std::expected<std::vector<uint8_t>, Unchanged> encodeJpeg(const Canvas& canvas, int quality) {
  TjHandle tj(tjInitCompress());
  if (!tj)
    return std::unexpected(Unchanged{UnchangedReason::kEncodeFailed, tjGetErrorStr2(nullptr)});
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // RGBX reads the colours and skips the alpha byte. Without TJFLAG_PROGRESSIVE the file is
  // baseline; 4:2:0 chroma subsampling is what browsers and most encoders use for photos.
  const int rc = tjCompress2(tj.get(), canvas.rgba.get(), static_cast<int>(canvas.width),
                             static_cast<int>(canvas.width) * 4, static_cast<int>(canvas.height),
                             TJPF_RGBX, &out, &outSize, TJSAMP_420, quality, 0);
  TjBuffer owned(out);
  if (rc != 0) {
    return std::unexpected(Unchanged{UnchangedReason::kEncodeFailed, tjGetErrorStr2(tj.get())});
  }
  return std::vector<uint8_t>(out, out + outSize);
}

}  // namespace varnoke::proxy
