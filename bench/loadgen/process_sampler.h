// Watches the server processes during a run: their resident memory (VmRSS every 20 ms, the
// peak kept), their VmHWM at the end, and the CPU time they used, all read from /proc.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace varnoke::bench {

struct ProcessFigures {
  uint64_t rssStartKib = 0;  // summed over the processes, at start()
  uint64_t rssPeakKib = 0;   // largest sum sampled
  uint64_t rssEndKib = 0;
  uint64_t hwmKib = 0;    // summed VmHWM at stop()
  double cpuSeconds = 0;  // user + system time used between start() and stop()
};

// The VmRSS / VmHWM line of /proc/PID/status in KiB; 0 when the process is gone.
uint64_t readStatusKib(int pid, const char* field);

class ProcessSampler {
 public:
  // `resetHwm` writes 5 to /proc/PID/clear_refs first, so that VmHWM covers this run only.
  ProcessSampler(std::vector<int> pids, bool resetHwm);
  ~ProcessSampler();
  ProcessSampler(const ProcessSampler&) = delete;
  ProcessSampler& operator=(const ProcessSampler&) = delete;

  void start();
  ProcessFigures stop();

 private:
  uint64_t rssNow() const;
  double cpuNow() const;

  std::vector<int> pids_;
  bool resetHwm_;
  ProcessFigures figures_;
  double cpuStart_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread thread_;
};

}  // namespace varnoke::bench
