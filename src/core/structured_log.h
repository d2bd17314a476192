// The structured logger of the S3 protocol layer: one plain-text line per entry on standard
// error, `time="2026-12-15T12:00:00Z" level=info msg="not found: /x" key=value`, with the
// fields sorted by key. Entries of settings().logLevel and above are written (debug unless
// VARNOKE_LOG_LEVEL says otherwise). Thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnoke::slog {

using Field = std::pair<std::string, std::string>;
using Fields = std::vector<Field>;

enum class Level { kDebug, kInfo, kWarn, kError };

// A level by its name as the log lines write it: "debug", "info", "warning" (or "warn"),
// "error", in lower case. Nothing for any other text.
std::optional<Level> parseLevel(std::string_view name);

void debug(std::string_view msg, Fields fields = {});
void info(std::string_view msg, Fields fields = {});
void warn(std::string_view msg, Fields fields = {});
void error(std::string_view msg, Fields fields = {});

// Whether debug entries are written, so callers can skip building costly fields.
bool debugEnabled();

// The line for one entry, without the newline: time in UTC (RFC 3339, seconds), level, msg,
// then the fields sorted by key. A value is quoted (Go-style escapes) unless it consists only
// of letters, digits and - . _ / @ ^ +; an empty value stays empty.
std::string formatEntry(std::chrono::system_clock::time_point time, Level level,
                        std::string_view msg, Fields fields);

}  // namespace varnoke::slog
