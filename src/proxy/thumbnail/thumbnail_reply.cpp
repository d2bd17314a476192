#include "proxy/thumbnail/thumbnail_reply.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/settings.h"
#include "proxy/thumbnail/thumbnail.h"

namespace varnoke::proxy {
namespace {

// Benchmark hook: VARNOKE_BENCH_FULL_JPEG_DECODE=1, read once, makes every JPEG decode at full
// size, so the benchmark can set the service's figure beside the one of reduced-scale
// decoding. Unset (the normal case) leaves reduced-scale decoding on.
bool reducedScaleJpeg() {
  static const bool reduced = [] {
    const char* text = std::getenv("VARNOKE_BENCH_FULL_JPEG_DECODE");
    return !(text && std::string_view(text) == "1");
  }();
  return reduced;
}

}  // namespace

bool sendFileThumbnailIfPicture(http::ResponseWriter& w, int fd, uint64_t size, int width) {
  if (size > kMaxThumbnailSourceBytes) return false;
  FilePictureSource source(fd, size);
  return sendThumbnailIfPicture(w, source, width);
}

SharedBudget& thumbnailMemoryBudget() {
  static SharedBudget budget(settings().thumbnailMemoryBytes);
  return budget;
}

SharedBudget& thumbnailPlaces() {
  static SharedBudget places(std::max(2u, 2 * std::thread::hardware_concurrency()));
  return places;
}

bool sendThumbnailIfPicture(http::ResponseWriter& w, PictureSource& content, int width) {
  ThumbnailOptions options;
  options.reducedScaleJpeg = reducedScaleJpeg();
  options.memory = &thumbnailMemoryBudget();
  options.places = &thumbnailPlaces();
  options.admissionWait = kThumbnailAdmissionWait;
  auto thumbnail = makeThumbnail(content, width, options);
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
