// The lock that orders the renames, row updates and reads of one object path within this
// process, whichever side (S3, panel, proxy) touches the object: a file and its row then
// always describe the same write.
#pragma once

#include <mutex>
#include <string_view>

namespace varnoke {

// The mutex of `objectPath` (ObjectLocation::path, or any path below a storage root). Paths
// share a fixed set of mutexes by hash, so the set never grows; hold it briefly and never
// take a second one while holding it.
std::mutex& objectKeyLock(std::string_view objectPath);

}  // namespace varnoke
