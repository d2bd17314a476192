// HTML escaping of text placed in an element's text or in a quoted attribute value.
#pragma once

#include <string>
#include <string_view>

namespace varnoke::http {

// `text` with & < > " ' written as character references and NUL as U+FFFD, so it reads as
// text in HTML content and in single- or double-quoted attribute values. Other bytes stay.
std::string escapeHtml(std::string_view text);

}  // namespace varnoke::http
