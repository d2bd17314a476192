// The URL codec of the HTTP layer: percent-decoding of request paths and query strings,
// the query-string parser, and the one URI encoder (the AWS URI encoding used by request
// signing, listings and page links) beside the path escaping of Location headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace varnoke::http {

// Decodes %XX escapes (either hex case). With `plusIsSpace` a "+" becomes a space (query
// strings); otherwise it stays "+" (paths). Result: the decoded bytes, or nullopt when a "%"
// is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// Parses a raw query string: parameters separated by "&", each "name=value" or "name" (empty
// value), names and values decoded with "+" as a space. Empty parameters, parameters whose
// escapes are malformed and parameters containing ";" are skipped. Order is kept.
QueryParams parseQuery(std::string_view rawQuery);

// The unreserved characters of URLs: A-Z a-z 0-9 "-" "." "_" "~".
bool isUriUnreserved(unsigned char c);

// AWS URI encoding: A-Z a-z 0-9 "-" "." "_" "~" stay, every other byte becomes %XX with
// upper-case hex. With `keepSlash` a "/" stays as it is (object key paths).
std::string uriEncode(std::string_view text, bool keepSlash);

// Makes a path safe to place in a Location header: escapes bytes that may not appear
// unencoded in a URL path (non-ASCII, control characters, space, '"', '<', '>', '\', '^',
// '`', '{', '|', '}', and a '%' that does not start a valid escape). "/" and the other
// reserved characters stay, so an already escaped path is not escaped twice.
std::string escapePathForLocation(std::string_view path);

}  // namespace varnoke::http
