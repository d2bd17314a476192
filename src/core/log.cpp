/*
 * Writes log lines to standard error, each line or batch in a single write, with a local-time
 * prefix. A LogBatch on a thread points tlsBatch at its buffer, so logLine and writeLogText append
 * there instead; the buffer is flushed whenever the next text would pass logBatchBytes, and again
 * when the batch ends. A LogBatch created while another is open on the same thread leaves the
 * outer one in charge. logFatal flushes the batch before its last line and exits without running
 * destructors.
 */
#include "core/log.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnoke {
namespace {

// The buffer of this thread's open batch, or null.
thread_local std::string* tlsBatch = nullptr;

// One write per call: the kernel keeps the text of concurrent writers apart.
void writeOut(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A short write goes on from where it stopped; EINTR retries, while any other error or a zero
    // return drops the rest.
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
}

// "YYYY/MM/DD HH:MM:SS " in local time, formatted once per second and thread.
std::string_view linePrefix() {
  thread_local std::time_t formatted = -1;
  thread_local char prefix[32];
  thread_local size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != formatted) {
    std::tm local{};
    localtime_r(&now, &local);
    // The 20-character prefix fits in 32 bytes; if strftime cannot fit its text it returns 0 and
    // the prefix comes out empty.
    length = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
    formatted = now;
  }
  return {prefix, length};
}

}  // namespace

size_t logBatchBytes() {
  static const size_t bytes = [] {
    struct stat st {};
    // A regular file takes 64 KiB batches; anything else gets PIPE_BUF, the largest write a pipe
    // keeps apart from other writers' text.
    return ::fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode) ? size_t{64 * 1024}
                                                                   : size_t{PIPE_BUF};
  }();
  return bytes;
}

void writeLogText(std::string_view lines) {
  if (tlsBatch == nullptr) {
    writeOut(lines);
    return;
  }
  // Text longer than a whole batch still goes into the buffer after the flush and leaves later in
  // one write.
  if (tlsBatch->size() + lines.size() > logBatchBytes()) flushLogBatch();
  tlsBatch->append(lines);
}

void logLine(std::string_view text) {
  const std::string_view prefix = linePrefix();
  const size_t n = prefix.size();
  if (tlsBatch != nullptr) {
    if (tlsBatch->size() + n + text.size() + 1 > logBatchBytes()) flushLogBatch();
    tlsBatch->append(prefix);
    tlsBatch->append(text);
    tlsBatch->push_back('\n');
    return;
  }
  std::string line;
  line.reserve(n + text.size() + 1);
  line.append(prefix);
  line.append(text);
  line.push_back('\n');
  writeOut(line);
}

void vlogf(fmt::string_view format, fmt::format_args args) {
  fmt::memory_buffer line;
  fmt::vformat_to(std::back_inserter(line), format, args);
  logLine(std::string_view(line.data(), line.size()));
}

void logFatal(std::string_view text) {
  flushLogBatch();
  logLine(text);
  // _Exit skips atexit handlers and destructors, so the flush above is the last chance for lines
  // still in the batch.
  std::_Exit(1);
}

// Only the outermost batch on a thread owns tlsBatch and flushes it when destroyed.
LogBatch::LogBatch() : owner_(tlsBatch == nullptr) {
  if (owner_) tlsBatch = &buffer_;
}

LogBatch::~LogBatch() {
  if (!owner_) return;
  flushLogBatch();
  tlsBatch = nullptr;
}

void flushLogBatch() {
  if (tlsBatch == nullptr || tlsBatch->empty()) return;
  writeOut(*tlsBatch);
  tlsBatch->clear();
}

}  // namespace varnoke
