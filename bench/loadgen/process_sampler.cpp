/*
 * Samples a set of processes through /proc and sums every figure over them. start() records the
 * starting RSS and CPU time, then runs a thread that reads the summed VmRSS every kSampleInterval
 * and keeps the largest sum in the atomic peak_. stop() raises stopping_, joins that thread, then
 * takes the end RSS, the summed VmHWM and the CPU time used since start(). The destructor joins
 * the thread too, so a sampler destroyed without stop() does not leave it running; with no pids,
 * start() and stop() do nothing.
 */
#include "process_sampler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

namespace varnoke::bench {
namespace {

constexpr std::chrono::milliseconds kSampleInterval{20};

// utime + stime of /proc/PID/stat in seconds (all threads of the process).
double readCpuSeconds(int pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted after its closing parenthesis.
  size_t paren = text.rfind(')');
  // A process that has exited leaves the file unopened, so text is empty, no ')' is found and the
  // reading is 0 seconds.
  if (paren == std::string::npos) return 0;
  // The character after ')' is a space, so the stream starts at the state field, which the loop
  // counts as field 3.
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  }
  // Fields 14 and 15 are in clock ticks; e.g. 250 ticks at 100 ticks per second give 2.5 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

uint64_t readStatusKib(int pid, const char* field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  size_t fieldSize = std::strlen(field);
  while (std::getline(in, line)) {
    // Requiring ':' right after the name matches only the exact field, not a longer name that
    // merely begins with `field`.
    if (line.compare(0, fieldSize, field) == 0 && line.size() > fieldSize &&
        line[fieldSize] == ':') {
      // strtoull skips the blanks after the colon and stops at the unit, so "VmRSS:   123456 kB"
      // gives 123456.
      return std::strtoull(line.c_str() + fieldSize + 1, nullptr, 10);
    }
  }
  return 0;
}

ProcessSampler::ProcessSampler(std::vector<int> pids, bool resetHwm)
    : pids_(std::move(pids)), resetHwm_(resetHwm) {}

ProcessSampler::~ProcessSampler() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

uint64_t ProcessSampler::rssNow() const {
  uint64_t sum = 0;
  for (int pid : pids_) sum += readStatusKib(pid, "VmRSS");
  return sum;
}

double ProcessSampler::cpuNow() const {
  double sum = 0;
  for (int pid : pids_) sum += readCpuSeconds(pid);
  return sum;
}

void ProcessSampler::start() {
  if (pids_.empty()) return;
  if (resetHwm_) {
    for (int pid : pids_) std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5";
  }
  figures_.rssStartKib = rssNow();
  peak_ = figures_.rssStartKib;
  cpuStart_ = cpuNow();
  thread_ = std::thread([this] {
    while (!stopping_) {
      uint64_t rss = rssNow();
      if (rss > peak_) peak_ = rss;
      std::this_thread::sleep_for(kSampleInterval);
    }
  });
}

ProcessFigures ProcessSampler::stop() {
  if (pids_.empty()) return figures_;
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  figures_.rssEndKib = rssNow();
  // The end reading can exceed every sample, since up to kSampleInterval passes between samples.
  figures_.rssPeakKib = std::max<uint64_t>(peak_, figures_.rssEndKib);
  for (int pid : pids_) figures_.hwmKib += readStatusKib(pid, "VmHWM");
  figures_.cpuSeconds = cpuNow() - cpuStart_;
  return figures_;
}

}  // namespace varnoke::bench
