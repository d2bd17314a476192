/*
 * Builds the path the browser is sent to after sign-on, from the bucket encoded as one segment.
 */
#include "panel/sso_landing.h"

#include "http/url.h"

namespace varnoke::panel {

std::string ssoLandingPath(std::string_view bucket) {
  return "/" + http::uriEncode(bucket, /*keepSlash=*/false);
}

}  // namespace varnoke::panel
