// The service's own temporary area, <config dir>/tmp: where request data too large to hold in
// memory waits while the request runs (file parts of forms read before the caller's storage
// is known). Files there are TempFiles, removed when their request ends; the leftovers of a
// crash are removed at start-up.
#pragma once

#include <string>

#include "core/c_handles.h"
#include "core/error.h"

namespace varnoke {

// <config dir>/tmp.
std::string serviceTempAreaPath();

// Opens the area, making it (mode 0700) when missing. The config directory belongs to the
// service, so the path is trusted up to it; the area itself is refused when it is a symbolic
// link (ELOOP) or not a directory (ENOTDIR). Errors carry the errno.
Result<UniqueFd> openServiceTempArea();

}  // namespace varnoke
