// Times that remote S3 services write (LastModified of a listing) as the panel sends them:
// RFC 3339 in UTC with "Z", fractional seconds only where they are not zero.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnoke::proxy {

// "2009-10-12T17:50:30.000Z" -> "2009-10-12T17:50:30Z"; ".120Z" -> ".12Z"; an offset such
// as "+02:00" is turned into UTC. Nothing for text that is not an RFC 3339 date-time.
std::optional<std::string> rfc3339Utc(std::string_view remoteTime);

}  // namespace varnoke::proxy
