// Where a single sign-on sends the browser: the storage page, opened on a bucket when the
// link names one. The bucket comes from the link's query, so it must not be able to send the
// browser anywhere else.
#pragma once

#include <string>
#include <string_view>

namespace varnoke::panel {

// "/" followed by `bucket` as one percent-encoded path segment: every byte but A-Z a-z 0-9
// "-" "." "_" "~" is written as %XX, so no "/", "\" or other character in it can make the
// location name another host or path. "/" alone for an empty bucket.
std::string ssoLandingPath(std::string_view bucket);

}  // namespace varnoke::panel
