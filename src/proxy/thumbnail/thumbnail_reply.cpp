#include "proxy/thumbnail/thumbnail_reply.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/stat.h>

#include "core/settings.h"
#include "proxy/thumbnail/thumbnail.h"
#include "proxy/thumbnail/thumbnail_cache.h"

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

// Sends a finished thumbnail as the reply.
void sendJpeg(http::ResponseWriter& w, std::span<const uint8_t> jpeg) {
  w.headers().set("Content-Type", "image/jpeg");
  w.headers().remove("Last-Modified");
  w.headers().set("Content-Length", std::to_string(jpeg.size()));
  if (w.writeHead(200)) {
    w.write(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  }
}

std::expected<Thumbnail, Unchanged> makeServiceThumbnail(PictureSource& content, int width) {
  ThumbnailOptions options;
  options.reducedScaleJpeg = reducedScaleJpeg();
  options.memory = &thumbnailMemoryBudget();
  options.places = &thumbnailPlaces();
  options.admissionWait = kThumbnailAdmissionWait;
  return makeThumbnail(content, width, options);
}

}  // namespace

bool sendFileThumbnailIfPicture(http::ResponseWriter& w, int fd, uint64_t size, int width) {
  if (size > kMaxThumbnailSourceBytes) return false;
  ThumbnailCache* cache = thumbnailCache();
  struct stat st {};
  std::optional<FileIdentity> identity;
  if (cache != nullptr && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == size) {
    identity = FileIdentity::of(st);
    if (auto kept = cache->find(*identity, width)) {
      sendJpeg(w, *kept);
      return true;
    }
  }
  FilePictureSource source(fd, size);
  auto thumbnail = makeServiceThumbnail(source, width);
  if (!thumbnail) return false;
  if (identity) {
    // Kept only when the file did not change while it was read: a thumbnail of a file written
    // meanwhile is sent, as it was asked for, but under the identity it had before.
    struct stat after {};
    if (::fstat(fd, &after) == 0 && FileIdentity::of(after) == *identity) {
      cache->store(*identity, width, thumbnail->jpeg);
    }
  }
  sendJpeg(w, thumbnail->jpeg);
  return true;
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
  auto thumbnail = makeServiceThumbnail(content, width);
  if (!thumbnail) return false;
  sendJpeg(w, thumbnail->jpeg);
  return true;
}

}  // namespace varnoke::proxy
