#include "proxy/thumbnail_reply.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/thumbnail.h"

namespace varnoke::proxy {
namespace {

// Benchmark hook: VARNOKE_BENCH_FULL_JPEG_DECODE=1, read once, makes every JPEG decode at full
// size, so the benchmark can set the service's figure beside the one of reduced-scale
// decoding. Unset (the normal case) leaves reduced-scale decoding on.
ThumbnailOptions thumbnailOptions() {
  static const ThumbnailOptions options = [] {
    const char* text = std::getenv("VARNOKE_BENCH_FULL_JPEG_DECODE");
    return ThumbnailOptions{.reducedScaleJpeg = !(text && std::string_view(text) == "1")};
  }();
  return options;
}

}  // namespace

bool sendThumbnailIfPicture(http::ResponseWriter& w, std::span<const uint8_t> content,
                            int width) {
  auto thumbnail = makeThumbnail(content, width, thumbnailOptions());
  if (!thumbnail) return false;
  const std::vector<uint8_t>& jpeg = thumbnail->jpeg;
  w.headers().set("Content-Type", "image/jpeg");
  w.headers().remove("Last-Modified");
  w.headers().set("Content-Length", std::to_string(jpeg.size()));
  if (w.writeHead(200)) {
    w.write(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  }
  return true;
}

}  // namespace varnoke::proxy
