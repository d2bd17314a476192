// Compressed reply bodies: whether a client takes gzip (its Accept-Encoding header) and a
// whole body sent gzip-compressed when it does. Used for the panel's pages, which are
// rendered whole in memory and shrink to about a quarter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace varnoke::http {

// True when the Accept-Encoding value lists "gzip", "x-gzip" or "*" (names without regard to
// case) with a q-value above 0; "gzip;q=0" refuses it. An empty or missing value takes none.
bool acceptsGzip(std::string_view acceptEncoding);

// `body` as one gzip member (deflate, level 6). Nothing when zlib fails.
std::optional<std::string> gzipCompress(std::string_view body);

// Writes `body` as the whole reply with status 200: gzip-compressed with Content-Encoding
// gzip when the request accepts it, otherwise as it is. Sets Content-Length and
// "Vary: Accept-Encoding"; headers set before (Content-Type, ...) stay.
void writeWholeBody(const Request& request, ResponseWriter& response, std::string_view body);

}  // namespace varnoke::http
