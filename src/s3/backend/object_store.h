// The S3 side of the object storage in core/storage: how the backend opens a user's storage
// root, what it stores in an object's row, and how the storage's failures become S3 replies.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/storage/user_root.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

// Entity tag of empty content (MD5 of nothing): what a folder marker carries.
inline constexpr std::string_view kEmptyContentEtag = "d41d8cd98f00b204e9800998ecf8427e";

// The content type of every object row the S3 side writes.
inline constexpr std::string_view kObjectContentType = "application/octet-stream";

// Opens the storage root of `user` for an S3 operation (UserRoot::open, refusals logged as
// "[S3]"); with `create`, missing directories are made. Errors as UserRoot::open.
Result<UserRoot> openUserRoot(std::string_view user, bool create);

// Opens the file `rel` below the storage root of `user` for reading
// (UserRoot::openFileForRead, refusals logged as "[S3]"). Errors as there.
Result<UniqueFd> openUserFileForRead(std::string_view user, std::string_view rel);

// The reply to a failed object write or folder marker (store/object_write.h):
// InvalidRequest with the storage's text for a key that conflicts with a folder or with a file
// on its path, InternalError with the failure's own text for anything else.
S3Error objectWriteFailure(const Error& e);

}  // namespace varnoke::s3
