// The two page routes: "/" (the storage page, also every panel path without a route of its
// own) and "/s3-remote" (the remote accounts page), and the data they hand their templates.
#pragma once

#include <string_view>

#include "panel/check_auth.h"
#include "panel/template_engine.h"

namespace varnoke::panel {

inline constexpr const char* kStoragePageTitle = "Varnoke S3 Storage";
inline constexpr const char* kRemotePageTitle = "Remote S3 Accounts";

// The storage page's data for `caller` on the panel path `path`: User, Version, Title,
// InitialBucket (the bucket of a bucket-bound login, else the path without its leading and
// trailing "/"), AllowCreateBucket (not bucket-bound, and `createAllowed` or the user is
// root), BucketBound (whether the login is tied to one bucket: the page then offers no bucket
// deletion, which the API refuses such a login).
TemplateData storagePageData(const Identity& caller, std::string_view path, bool createAllowed);

// The remote accounts page's data: User, Version, Title.
TemplateData remotePageData(const Identity& caller);

}  // namespace varnoke::panel
