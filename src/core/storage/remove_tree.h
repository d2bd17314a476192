// Recursive removal over directory descriptors, for directories under a storage root (a
// deleted bucket, an aborted or completed upload): like `rm -rf`, but no path is ever resolved
// again and no symbolic link is followed, so a link or a rename inside the tree, made while the
// removal runs, cannot lead it out of the tree.
#pragma once

#include <string_view>

#include "core/error.h"

namespace varnoke {

// Removes the entry `name` of the open directory `dirFd` with everything below it. A symbolic
// link is removed as an entry, never followed; directories are opened with O_NOFOLLOW relative
// to their parent's descriptor. A missing entry is not an error. Other failures (the first one
// is returned) do not stop the removal of the rest.
Status removeTreeAt(int dirFd, std::string_view name);

// Removes everything inside the open directory `dirFd` (which itself stays), by the same rules.
Status removeTreeContents(int dirFd);

}  // namespace varnoke
