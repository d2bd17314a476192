// Sending a thumbnail as the reply of the view and download routes, within the memory that
// all thumbnails being made share.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "core/memory_budget.h"
#include "http/response.h"
#include "proxy/thumbnail_source.h"

namespace varnoke::proxy {

// How long a thumbnail waits for its memory before the content is sent unchanged instead.
inline constexpr std::chrono::milliseconds kThumbnailAdmissionWait{3000};

// The memory that all thumbnails being made share, the bytes held to try one included:
// settings().thumbnailMemoryBytes (VARNOKE_THUMBNAIL_MEMORY_MIB).
MemoryBudget& thumbnailMemoryBudget();

// Makes the thumbnail of `content` at `width` and sends it: status 200, Content-Type
// "image/jpeg" (replacing the type set before; a Content-Disposition set before stays),
// Content-Length, no Last-Modified. True when it was sent (or the client went away while it
// was); false, with nothing sent and the headers untouched, when the content gives no
// thumbnail (its memory not free within kThumbnailAdmissionWait included), in which case
// the caller sends the content unchanged.
bool sendThumbnailIfPicture(http::ResponseWriter& w, PictureSource& content, int width);

}  // namespace varnoke::proxy
