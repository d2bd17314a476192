// Slash-separated paths as text: lexical cleaning and joining, and making a directory with
// its missing parents. Used wherever the service names a file (configuration, database,
// storage roots); the storage layout's confinement rules build on them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/error.h"

namespace varnoke {

// Lexical clean of a slash-separated path: repeated "/" collapse, "." segments go, ".."
// removes the segment before it (at the root of a rooted path it is dropped), a trailing "/"
// goes. "" becomes ".". Touches no file.
std::string cleanPath(std::string_view path);

// Joins the non-empty pieces with "/" and cleans the result; "" when every piece is empty.
std::string joinPath(std::initializer_list<std::string_view> pieces);

// Creates `path` and every missing parent with `mode` (before the umask), like `mkdir -p`.
// Existing directories are left as they are. Fails with the errno of the first mkdir that
// failed, or ENOTDIR when something other than a directory is in the way.
Status makeDirs(const std::string& path, mode_t mode);

}  // namespace varnoke
