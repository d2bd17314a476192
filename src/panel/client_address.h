// How the panel names a client in notifications and log lines.
#pragma once

#include <string>
#include <string_view>

#include "http/request.h"

namespace varnoke::panel {

// The client as the front proxy reports it: X-Forwarded-For when not empty (taken whole,
// even when it lists several addresses), else the peer address with its port.
std::string clientAddress(const http::Request& request);

// The client as failed logins are counted by: clientAddress without the peer's port, so that
// one machine's connections count as one source.
std::string clientSource(const http::Request& request);

// `text` for a log line: control characters (line breaks above all) become \xNN escapes,
// so a value from a request cannot start a forged log line.
std::string printableForLog(std::string_view text);

}  // namespace varnoke::panel
