// The removal of a bucket, shared by the S3 API's DeleteBucket and the panel's bucket delete;
// each checks its own rules first (who may delete, whether the bucket must be empty).
#pragma once

#include <string_view>

#include "core/error.h"
#include "store/store.h"

namespace varnoke {

// Removes `owner`'s bucket `name`: its row and every object row of the bucket in one
// transaction, then its directory under the owner's storage root, through descriptors so that
// a link planted in the bucket cannot lead the removal out, files without rows (proxy uploads)
// included. False, and nothing removed, when `owner` has no bucket of that name (another
// request removed it meanwhile). A directory that cannot be removed stays; `logTag` names the
// caller in the log lines of opening the root. Fails with the database's text.
Result<bool> removeBucket(Store& store, std::string_view name, std::string_view owner,
                          std::string_view logTag);

}  // namespace varnoke
