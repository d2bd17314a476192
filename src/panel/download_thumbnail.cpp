#include "panel/download_thumbnail.h"

#include <utility>

namespace varnoke::panel {
namespace {

FileThumbnailSender& installedThumbnailSender() {
  static FileThumbnailSender sender;
  return sender;
}

}  // namespace

void setFileThumbnailSender(FileThumbnailSender sender) { installedThumbnailSender() = std::move(sender); }

const FileThumbnailSender& fileThumbnailSender() { return installedThumbnailSender(); }

}  // namespace varnoke::panel
