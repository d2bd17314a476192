// The service log: one line per call on standard error, prefixed with the local date and
// time as "YYYY/MM/DD HH:MM:SS ". Lines of concurrent threads never interleave.
//
// A thread serving a request opens a LogBatch: the lines it logs meanwhile (service log and
// structured log alike) are kept in memory and written with one system call when the batch
// is flushed: before the reply's first bytes go out, before the request's body is waited
// for, before it would grow past logBatchBytes(), and when the batch ends. A client that has
// seen the reply therefore finds the request's lines in the log already. Threads without a
// batch write each line at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace varnoke {

// Writes one line (a trailing newline is added).
void logLine(std::string_view text);

// Formats into a buffer on the stack (no allocation for lines up to 500 bytes) and writes the
// line. The format string is checked at compile time; the formatting itself is compiled once,
// in log.cpp, instead of in every file that logs.
void vlogf(fmt::string_view format, fmt::format_args args);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  vlogf(format, fmt::make_format_args(args...));
}

// Writes the line and ends the process with exit status 1.
[[noreturn]] void logFatal(std::string_view text);

// Writes complete lines (each ending in a newline) as they are, through the calling thread's
// batch when it has one. The structured logger writes through this.
void writeLogText(std::string_view lines);

// The most a batch writes at once: PIPE_BUF (4096) when standard error is a pipe or socket
// shared with other writers, whose longer writes may be split; 64 KiB when it is a regular
// file, where a write is never interleaved with another. A longer single line is written alone.
size_t logBatchBytes();

// Keeps the lines logged on this thread until flushLogBatch() or the end of its scope. A batch
// opened while another is open on the same thread joins the outer one.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

 private:
  bool owner_;          // false when joining an outer batch
  std::string buffer_;  // the lines kept, when owner_
};

// Writes what the calling thread's batch holds; nothing happens without a batch.
void flushLogBatch();

}  // namespace varnoke
