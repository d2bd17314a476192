// The service log: one line per call on standard error, prefixed with the local date and
// time as "YYYY/MM/DD HH:MM:SS ". Lines of concurrent threads never interleave.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace varnoke {

// Writes one line (a trailing newline is added).
void logLine(std::string_view text);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the line and ends the process with exit status 1.
[[noreturn]] void logFatal(std::string_view text);

}  // namespace varnoke
