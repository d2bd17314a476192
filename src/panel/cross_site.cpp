#include "panel/cross_site.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"

namespace varnoke::panel {
namespace {

// host[:port] lower-cased, with the scheme's default port dropped.
std::string normalizeAuthority(std::string_view authority, std::string_view scheme) {
  std::string out = toLower(authority);
  const std::string_view defaultPort = scheme == "https" ? ":443" : ":80";
  // A bracketed IPv6 literal holds colons of its own; the port follows the "]".
  const size_t colon = out.rfind(':');
  const size_t bracket = out.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
      std::string_view(out).substr(colon) == defaultPort) {
    out.resize(colon);
  }
  return out;
}

// The scheme and authority of an Origin value ("https://example.com:8443"); nothing for
// "null" or anything else without "://" and a host.
std::optional<std::pair<std::string, std::string>> parseOrigin(std::string_view origin) {
  const size_t sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string scheme = toLower(origin.substr(0, sep));
  std::string_view authority = origin.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  return std::make_pair(std::move(scheme), std::string(authority));
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool isCrossSiteRequest(const http::Headers& headers) {
  const std::string site = toLower(trimBlanks(headers.get("Sec-Fetch-Site")));
  if (site == "cross-site" || site == "same-site") return true;

  const std::string* origin = headers.find("Origin");
  if (origin == nullptr) return false;
  auto parsed = parseOrigin(trimBlanks(*origin));
  if (!parsed) return true;

  const std::string forwarded = headers.get("X-Forwarded-Host");
  std::string_view host = trimBlanks(std::string_view(forwarded).substr(0, forwarded.find(',')));
  const std::string direct = headers.get("Host");
  if (host.empty()) host = trimBlanks(direct);
  if (host.empty()) return true;
  return normalizeAuthority(parsed->second, parsed->first) !=
         normalizeAuthority(host, parsed->first);
}

bool hasSameOriginSignal(const http::Headers& headers) {
  if (isCrossSiteRequest(headers)) return false;
  if (toLower(trimBlanks(headers.get("Sec-Fetch-Site"))) == "same-origin") return true;
  // Not cross-site with an Origin present: it named the addressed host.
  if (headers.has("Origin")) return true;
  return !trimBlanks(headers.get("X-Requested-With")).empty();
}

}  // namespace varnoke::panel
