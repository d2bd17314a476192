// HTTP dates (IMF-fixdate, "Tue, 15 Nov 1994 08:12:31 GMT"): formatting for Date and
// Last-Modified headers, and parsing of the three forms a client may send.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace varnoke::http {

// Formats a Unix time as an IMF-fixdate in GMT, e.g. "Tue, 15 Nov 1994 08:12:31 GMT".
// No locale, no time zone lookup; times before 1970 and far future years are handled.
std::string formatHttpDate(std::time_t t);

// Parses an HTTP date in any of the accepted forms:
//   IMF-fixdate / RFC 1123  "Mon, 02 Jan 2006 15:04:05 GMT"
//   RFC 850                 "Monday, 02-Jan-06 15:04:05 GMT"
//   asctime                 "Mon Jan  2 15:04:05 2006"
// Result: the Unix time, or nullopt when the text is none of these (or the date is invalid).
// Leading and trailing spaces are ignored.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace varnoke::http
