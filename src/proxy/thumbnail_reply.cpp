#include "proxy/thumbnail_reply.h"

#include <string>
#include <string_view>

#include "proxy/thumbnail.h"

namespace varnoke::proxy {

bool sendThumbnailIfPicture(http::ResponseWriter& w, std::span<const uint8_t> content,
                            int width) {
  auto thumbnail = makeThumbnail(content, width);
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
