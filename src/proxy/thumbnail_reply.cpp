#include "proxy/thumbnail_reply.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "core/settings.h"
#include "proxy/thumbnail.h"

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

// How much lower than the requests' the CPU priority of thumbnail work is (nice values).
constexpr int kThumbnailNicenessStep = 10;

// Lowers the calling thread's CPU priority (Linux keeps a nice value per thread).
void lowerThreadPriority() {
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, self);
  if (current == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, self, std::min(current + kThumbnailNicenessStep, 19));
}

// Makes the thumbnail on a thread of its own at a lower CPU priority, so that while many are
// being made (each a second of work for a large picture) other requests are still served
// first; in place when no thread can be started.
std::expected<Thumbnail, Unchanged> makeThumbnailAside(PictureSource& content, int width,
                                                       const ThumbnailOptions& options) {
  std::optional<std::expected<Thumbnail, Unchanged>> made;
  try {
    std::thread worker([&] {
      lowerThreadPriority();
      try {
        made.emplace(makeThumbnail(content, width, options));
      } catch (const std::exception&) {
        made.reset();
      }
    });
    worker.join();
  } catch (const std::system_error&) {
    made.reset();
  }
  if (!made) made.emplace(makeThumbnail(content, width, options));
  return std::move(*made);
}

}  // namespace

MemoryBudget& thumbnailMemoryBudget() {
  static MemoryBudget budget(settings().thumbnailMemoryBytes);
  return budget;
}

bool sendThumbnailIfPicture(http::ResponseWriter& w, PictureSource& content, int width) {
  // Content that is no picture by its first bytes is not worth a thread.
  if (detectPictureFormat(content.readAt(0, 8)) == PictureFormat::kNone) return false;
  ThumbnailOptions options;
  options.reducedScaleJpeg = reducedScaleJpeg();
  options.budget = &thumbnailMemoryBudget();
  options.admissionWait = kThumbnailAdmissionWait;
  auto thumbnail = makeThumbnailAside(content, width, options);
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
