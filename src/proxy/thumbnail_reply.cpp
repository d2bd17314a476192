#include "proxy/thumbnail_reply.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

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

// Reads `size` bytes of `fd` from offset 0 (pread: the descriptor's position stays, so the
// file can still be served from its first byte). Nothing when the read fails or comes short.
std::optional<std::vector<uint8_t>> readWhole(int fd, uint64_t size) {
  std::vector<uint8_t> bytes(size);
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<uint64_t>(n);
  }
  return bytes;
}

}  // namespace

bool sendFileThumbnailIfPicture(http::ResponseWriter& w, int fd, uint64_t size, int width) {
  if (size > kMaxThumbnailSourceBytes) return false;
  // A look at the first bytes spares reading a large file that is no picture at all.
  uint8_t head[8];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n <= 0 || detectPictureFormat({head, static_cast<size_t>(n)}) == PictureFormat::kNone) {
    return false;
  }
  auto bytes = readWhole(fd, size);
  if (!bytes) return false;
  return sendThumbnailIfPicture(w, *bytes, width);
}

bool sendThumbnailIfPicture(http::ResponseWriter& w, std::span<const uint8_t> content, int width) {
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
