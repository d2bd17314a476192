/*
 * Checks formatEntry's single-line output, with time, level and message first and then fields
 * sorted by key, and parseLevel's exact, lower-case level names.
 */
#include "core/structured_log.h"

#include <chrono>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

namespace varnoke::slog {
namespace {

TEST(StructuredLog, FormatsOneSortedLine) {
  using namespace std::chrono;
  // The milliseconds do not appear in the expected lines: times are written to the second in UTC.
  const system_clock::time_point t = sys_days{year{2026} / 12 / 15} + hours{12} + milliseconds{250};
  struct Case {
    const char* name;
    Level level;
    const char* msg;
    Fields fields;
    const char* line;
  };
  // Values are quoted only when they need it. A space forces quotes, and an empty value is written
  // bare as "empty=". Control and invalid bytes become \x escapes while é passes through.
  const Case kCases[] = {
      {"quoted message, plain level",
       Level::kInfo,
       "not found: /x",
       {{"key", "value"}},
       R"(time="2026-12-15T12:00:00Z" level=info msg="not found: /x" key=value)"},
      {"fields sorted, quoting only when needed",
       Level::kDebug,
       "request",
       {{"zeta", "1"}, {"alpha", "a b"}, {"empty", ""}, {"path", "/x/y-z_1.txt@v^2+"}},
       R"(time="2026-12-15T12:00:00Z" level=debug msg=request alpha="a b" empty= )"
       R"(path=/x/y-z_1.txt@v^2+ zeta=1)"},
      {"escapes",
       Level::kError,
       "bad\tinput",
       {{"q", "say \"hi\"\n\\ \x01\xff é"}},
       R"(time="2026-12-15T12:00:00Z" level=error msg="bad\tinput" )"
       R"(q="say \"hi\"\n\\ \x01\xff é")"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(formatEntry(t, c.level, c.msg, c.fields), c.line) << c.name;
  }
}

TEST(StructuredLog, ParsesLevelNames) {
  // Both "warning" and "warn" map to kWarn; upper case and trailing spaces are not accepted.
  const std::pair<const char*, std::optional<Level>> kCases[] = {
      {"debug", Level::kDebug}, {"info", Level::kInfo},   {"warning", Level::kWarn},
      {"warn", Level::kWarn},   {"error", Level::kError}, {"DEBUG", std::nullopt},
      {"trace", std::nullopt},  {"", std::nullopt},       {"info ", std::nullopt},
  };
  for (const auto& [name, level] : kCases) EXPECT_EQ(parseLevel(name), level) << name;
}

}  // namespace
}  // namespace varnoke::slog
