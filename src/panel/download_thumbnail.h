// The thumbnails that `api/download` sends when asked for one with `w`. The picture code
// lives beside the panel, not below it, so the service hands the panel its function at start
// (as it hands in the remote-account actions): the same thumbnails, with the same bounds, as
// the file proxy's `/view/` route.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "http/response.h"

namespace varnoke::panel {

// Sends, as the whole reply, the thumbnail of the open regular file `fd` (`size` bytes,
// object key `key`) at the width that the query value `w` asks for. True when it was sent;
// false, with nothing sent and the headers untouched, when `w` asks for no thumbnail or the
// file gives none (not a picture, too large, damaged): the caller then serves the file.
using FileThumbnailSender =
    std::function<bool(http::ResponseWriter& response, int fd, uint64_t size, std::string_view key,
                       std::string_view w)>;

// Installs the sender; called once at start, before the listener serves.
void setFileThumbnailSender(FileThumbnailSender sender);

// The installed sender (empty until set: then no thumbnails are made).
const FileThumbnailSender& fileThumbnailSender();

}  // namespace varnoke::panel
