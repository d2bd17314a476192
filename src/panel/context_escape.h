// One escaper per place a page template can put a value: HTML text (and quoted attribute
// values), a URL attribute (the start of the URL, or a later part of it), a JavaScript
// string literal, and a JavaScript value. Each makes any text inert where it lands: it can
// neither end its context nor start markup or code.
#pragma once

#include <string>
#include <string_view>

#include "http/html_escape.h"

namespace varnoke::panel {

// HTML text and quoted attribute values: http::escapeHtml.
using http::escapeHtml;

// A value that starts a URL attribute: a scheme other than http, https or mailto (such as
// javascript:) is replaced by "#blocked"; bytes that may not stand in a URL are
// percent-encoded (existing %XX escapes stay); then escaped as an attribute value.
std::string escapeUrlStart(std::string_view text);

// A value inside a URL attribute after its start (a path segment or a query value): every
// byte but A-Z a-z 0-9 - . _ ~ is percent-encoded.
std::string escapeUrlPart(std::string_view text);

// The inside of a JavaScript string literal quoted with ' or ": quotes, backslash, line
// breaks (U+2028 and U+2029 too), < > & / ` and control characters become escapes, so the
// text can neither close the string nor the script element; invalid UTF-8 becomes U+FFFD.
std::string escapeJsString(std::string_view text);

}  // namespace varnoke::panel
