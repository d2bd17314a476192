// The request-target of a request line, split and decoded as handlers see it. Origin-form
// ("/p?q") and the asterisk ("*", OPTIONS) are taken as they stand; absolute-form
// ("http://host/p?q") keeps only its path and query, the host being the Host header's job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace varnoke::http {

struct RequestTarget {
  std::string rawPath;   // before "?", not decoded ("/" for an absolute-form without path)
  std::string rawQuery;  // after the first "?", not decoded (empty when none)
  std::string path;      // rawPath percent-decoded, "+" staying "+"
  QueryParams query;     // rawQuery parsed by parseQuery
};

// Splits and decodes `target`. Result: nullopt, which the server answers with 400, when the
// target is neither origin-form, absolute-form with scheme http or https, nor "*", or when
// its path has a "%" without two hex digits after it. Malformed query parameters are only
// dropped (see parseQuery).
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

}  // namespace varnoke::http
