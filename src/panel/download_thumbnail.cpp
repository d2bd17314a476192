/*
 * Keeps the one thumbnail sender in a function-local static, which setFileThumbnailSender assigns
 * and fileThumbnailSender hands out by reference.
 */
#include "panel/download_thumbnail.h"

#include <utility>

namespace varnoke::panel {
namespace {

FileThumbnailSender& installedSender() {
  static FileThumbnailSender sender;
  return sender;
}

}  // namespace

void setFileThumbnailSender(FileThumbnailSender sender) { installedSender() = std::move(sender); }

const FileThumbnailSender& fileThumbnailSender() { return installedSender(); }

}  // namespace varnoke::panel
