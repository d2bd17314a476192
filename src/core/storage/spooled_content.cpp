/*
 * On destruction, unlinks the entry `name` relative to `dir`, but only when both are set.
 */
#include "core/storage/spooled_content.h"

#include <fcntl.h>
#include <unistd.h>

namespace varnoke {

SpooledContent::~SpooledContent() {
  if (!name.empty() && dir) ::unlinkat(dir.get(), name.c_str(), 0);
}

}  // namespace varnoke
