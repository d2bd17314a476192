/*
 * Formats structured entries into key=value lines and passes them through one spdlog logger to the
 * service log writer. Each level function goes through write, which asks the logger whether the
 * level is enabled before any formatting is done. formatEntry builds the line with appendField,
 * which quotes a value only when needsQuoting finds a byte outside the plain set.
 */
#include "core/structured_log.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "core/hex.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/settings.h"

namespace varnoke::slog {
namespace {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warning";
    case Level::kError:
      return "error";
  }
  // Reached only for a value outside the enumerators; like spdlogLevel, it falls back to info.
  return "info";
}

spdlog::level::level_enum spdlogLevel(Level level) {
  switch (level) {
    case Level::kDebug:
      return spdlog::level::debug;
    case Level::kInfo:
      return spdlog::level::info;
    case Level::kWarn:
      return spdlog::level::warn;
    case Level::kError:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Hands finished lines to the service log's writer, which batches them per request and keeps
// concurrent lines apart; no lock is needed here.
class LogTextSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line(msg.payload.data(), msg.payload.size());
    line.push_back('\n');
    writeLogText(line);
  }
  void flush_() override {}
};

// Our lines are complete when they reach spdlog; it only passes them on, one at a time.
spdlog::logger& logger() {
  // Made once, on first use, under the language's guarantee for function-local statics; the level
  // is read from settings() at that moment, so later changes to it do not apply.
  static spdlog::logger* instance = [] {
    auto sink = std::make_shared<LogTextSink>();
    auto* l = new spdlog::logger("s3", std::move(sink));
    l->set_pattern("%v");
    l->set_level(spdlogLevel(settings().logLevel));
    l->flush_on(spdlog::level::debug);
    return l;
  }();
  return *instance;
}

bool needsQuoting(std::string_view text) {
  for (char c : text) {
    // Every byte must be in this set. An empty value has no byte and stays unquoted, and "not
    // found: /x" is quoted because of its colon and space.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A byte of 0x80 or above that begins a sequence utf8SequenceLength accepts is copied together
    // with the rest of that sequence. One that does not, such as a lone 0xff, falls through to the
    // \x escape below.
    if (c >= 0x80) {
      if (size_t n = utf8SequenceLength(text.substr(i)); n > 0) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    // Advanced before the switch, so that each continue in it moves on to the next byte.
    ++i;
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f || c >= 0x80) {
      out.append("\\x");
      appendHexByte(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void appendField(std::string& out, std::string_view key, std::string_view value) {
  // The separator goes only between fields, so a line never starts with a space.
  if (!out.empty()) out.push_back(' ');
  out.append(key);
  out.push_back('=');
  if (needsQuoting(value)) {
    appendQuoted(out, value);
  } else {
    out.append(value);
  }
}

void write(Level level, std::string_view msg, Fields fields) {
  spdlog::logger& l = logger();
  if (!l.should_log(spdlogLevel(level))) return;
  std::string line = formatEntry(std::chrono::system_clock::now(), level, msg, std::move(fields));
  // Passed as the argument of "{}", so braces in messages or values are not read as format fields.
  l.log(spdlogLevel(level), "{}", line);
}

}  // namespace

std::string formatEntry(std::chrono::system_clock::time_point time, Level level,
                        std::string_view msg, Fields fields) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line;
  // The stamp always gets quotes, because its colons are outside the plain set.
  appendField(line, "time", std::string_view(stamp, n));
  appendField(line, "level", levelName(level));
  appendField(line, "msg", msg);
  // Only the caller's fields are sorted, which keeps time, level and msg first; stable_sort leaves
  // fields with equal keys in the order given.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Field& a, const Field& b) { return a.first < b.first; });
  for (const Field& f : fields) appendField(line, f.first, f.second);
  return line;
}

std::optional<Level> parseLevel(std::string_view name) {
  if (name == "debug") return Level::kDebug;
  if (name == "info") return Level::kInfo;
  if (name == "warning" || name == "warn") return Level::kWarn;
  if (name == "error") return Level::kError;
  return std::nullopt;
}

void debug(std::string_view msg, Fields fields) { write(Level::kDebug, msg, std::move(fields)); }
void info(std::string_view msg, Fields fields) { write(Level::kInfo, msg, std::move(fields)); }
void warn(std::string_view msg, Fields fields) { write(Level::kWarn, msg, std::move(fields)); }
void error(std::string_view msg, Fields fields) { write(Level::kError, msg, std::move(fields)); }

bool debugEnabled() { return logger().should_log(spdlog::level::debug); }

}  // namespace varnoke::slog
