#include "panel/download_thumbnail.h"

#include <utility>

namespace varnoke::panel {
namespace {

FileThumbnailSender& installed() {
  static FileThumbnailSender sender;
  return sender;
}

}  // namespace

void setFileThumbnailSender(FileThumbnailSender sender) { installed() = std::move(sender); }

const FileThumbnailSender& fileThumbnailSender() { return installed(); }

}  // namespace varnoke::panel
