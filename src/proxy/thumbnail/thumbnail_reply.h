// Sending a thumbnail as the reply of the view and download routes, within the memory that
// all thumbnails being made share, and with no more of them made at once than the machine's
// cores keep busy, so that other requests are still answered while many are asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "core/shared_budget.h"
#include "http/response.h"
#include "proxy/thumbnail/thumbnail_source.h"

namespace varnoke::proxy {

// How long a thumbnail waits for its place and its memory before the content is sent
// unchanged instead.
inline constexpr std::chrono::milliseconds kThumbnailAdmissionWait{3000};

// The memory that all thumbnails being made share, the bytes held to try one included:
// settings().thumbnailMemoryBytes (VARNOKE_THUMBNAIL_MEMORY_MIB).
SharedBudget& thumbnailMemoryBudget();

// The places for thumbnails being made at once: two per core (they also wait for file reads).
// Each is a second of work or more for a large picture; more at once would only share the
// cores, and slow the requests that are no thumbnails.
SharedBudget& thumbnailPlaces();

// Makes the thumbnail of `content` at `width` and sends it: status 200, Content-Type
// "image/jpeg" (replacing the type set before; a Content-Disposition set before stays),
// Content-Length, no Last-Modified. True when it was sent (or the client went away while it
// was); false, with nothing sent and the headers untouched, when the content gives no
// thumbnail (its place or its memory not free within kThumbnailAdmissionWait included), in
// which case the caller sends the content unchanged.
bool sendThumbnailIfPicture(http::ResponseWriter& w, PictureSource& content, int width);

// The same for the open regular file `fd` of `size` bytes, read with pread as the decoder goes
// (the descriptor's position stays; the file is never held whole). A file above
// kMaxThumbnailSourceBytes is not read at all. False when nothing was sent.
bool sendFileThumbnailIfPicture(http::ResponseWriter& w, int fd, uint64_t size, int width);

}  // namespace varnoke::proxy
