// How the Transfer-Encoding fields of a request frame its body. The server decodes only
// "chunked" on its own: with any other list the end of the body cannot be found, and reading
// on would take the rest of the body for the next request.
#pragma once

#include <span>
#include <string_view>

namespace varnoke::http {

enum class TransferFraming {
  kChunked,      // exactly one coding, "chunked" (any case): decode the chunks
  kMalformed,    // answer 400 and close: no coding, a coding that is not a token, "chunked"
                 // not last, more than once or with parameters ("gzip", "chunked, gzip")
  kUnsupported,  // answer 501 and close: "chunked" last after codings the server does not
                 // decode ("gzip, chunked")
};

// `values`: every Transfer-Encoding field value of the request in order (at least one);
// several fields form one comma-separated list, whose empty elements are skipped.
TransferFraming classifyTransferEncoding(std::span<const std::string_view> values);

}  // namespace varnoke::http
