#include "core/log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace varnoke {

void logLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(n + text.size() + 1);
  line.append(prefix, n);
  line.append(text);
  line.push_back('\n');
  // One write per line: the kernel keeps lines of concurrent writers apart.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
}

void logFatal(std::string_view text) {
  logLine(text);
  std::_Exit(1);
}

}  // namespace varnoke
