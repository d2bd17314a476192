// Sending a thumbnail as the reply of the view and download routes.
#pragma once

#include <cstdint>
#include <span>

#include "http/response.h"

namespace varnoke::proxy {

// Makes the thumbnail of `content` at `width` and sends it: status 200, Content-Type
// "image/jpeg" (replacing the type set before; a Content-Disposition set before stays),
// Content-Length, no Last-Modified. True when it was sent (or the client went away while it
// was); false, with nothing sent and the headers untouched, when the content gives no
// thumbnail, in which case the caller sends the content unchanged.
bool sendThumbnailIfPicture(http::ResponseWriter& w, std::span<const uint8_t> content, int width);

// The same for the open regular file `fd` of `size` bytes, read from offset 0 with pread (the
// descriptor's position stays). A file above kMaxThumbnailSourceBytes, or whose first bytes
// are no picture, is not read at all. False when nothing was sent.
bool sendFileThumbnailIfPicture(http::ResponseWriter& w, int fd, uint64_t size, int width);

}  // namespace varnoke::proxy
