// The reply forms of the panel side: the JSON envelope {data, message, status} (always HTTP
// 200: the pages read only the status member), the plain-text error reply, and the redirect.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "http/request.h"
#include "http/response.h"

namespace varnoke::http {

// Writes {"data":...,"message":...,"status":...} plus a newline, HTML-safe, with status 200
// and Content-Type application/json. `data` is the payload (null when there is none);
// `status` is "success" or "error". Must be the first thing written to the reply.
void sendJSON(ResponseWriter& w, std::string_view status, std::string_view message,
              const nlohmann::json& data);

// The same with `dataJson` already written as HTML-safe JSON text (core/json_text.h), for
// large lists that are cheaper to write straight out than to build as a JSON tree first.
void sendJSONText(ResponseWriter& w, std::string_view status, std::string_view message,
                  std::string_view dataJson);

// Answers `status` with `message` and a newline as a text/plain body (charset utf-8,
// X-Content-Type-Options nosniff); any Content-Length set earlier is replaced.
void sendTextError(ResponseWriter& w, int status, std::string_view message);

// Redirects to `target`. A target without scheme and host is made absolute against the
// request path's directory and cleaned (repeated "/", "." and ".." resolved, a trailing "/"
// kept, the query left alone); bytes that may not stand in a header (non-ASCII and control
// characters) are percent-encoded. GET and HEAD replies without a Content-Type of their own
// get "text/html; charset=utf-8", and GET a one-line body linking to the target.
void sendRedirect(const Request& req, ResponseWriter& w, std::string_view target, int status = 302);

// The target as it goes into the Location header (see sendRedirect); `requestPath` is the
// decoded request path.
std::string redirectLocation(std::string_view requestPath, std::string_view target);

}  // namespace varnoke::http
