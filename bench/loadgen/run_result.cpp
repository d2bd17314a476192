/*
 * Turns a RunResult into the single-line JSON object, building it by hand with fmt. The latencies
 * are sorted in place first, which is why the result is taken by non-const reference; the
 * percentiles, max and mean all read that sorted vector, and every rate divides by the run's
 * seconds.
 */
#include "run_result.h"

#include <algorithm>

#include <fmt/format.h>

namespace varnoke::bench {
namespace {

// Nearest-rank percentile of sorted values; 0 when there are none.
double percentile(const std::vector<float>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Adding 0.999999 before truncating rounds the rank up; e.g. 10 values at p=99 give 9.9, so rank
  // 10 (the largest), and at p=50 give rank 5, so sorted[4].
  size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  // The clamp keeps p=0 from giving rank 0, which would index before the first value.
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\u{:04x}", c);  // control bytes; other bytes as Latin-1 code points
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string resultJson(RunResult& r) {
  std::sort(r.latenciesMs.begin(), r.latenciesMs.end());
  // A zero or negative duration is replaced by 1e-9 s so that the rate and CPU-percent divisions
  // below stay finite.
  double seconds = r.seconds > 0 ? r.seconds : 1e-9;
  double mean = 0;
  for (float v : r.latenciesMs) mean += v;
  if (!r.latenciesMs.empty()) mean /= static_cast<double>(r.latenciesMs.size());
  double cpu = r.loadgenUserSeconds + r.loadgenSystemSeconds;

  std::string out = "{";
  out += fmt::format("\"op\":{},\"target\":{},\"connections\":{},", jsonString(r.op),
                     jsonString(r.target), r.connections);
  out += fmt::format("\"ops\":{},\"errors\":{},\"first_error_status\":{},\"first_error\":{},",
                     r.ops, r.errors, r.firstErrorStatus, jsonString(r.firstError));
  out += fmt::format("\"seconds\":{:.4f},\"bytes\":{},\"ops_per_s\":{:.2f},\"mb_per_s\":{:.2f},",
                     r.seconds, r.bytes, static_cast<double>(r.ops) / seconds,
                     static_cast<double>(r.bytes) / 1e6 / seconds);
  out += fmt::format(
      "\"latency_ms\":{{\"p50\":{:.3f},\"p99\":{:.3f},\"max\":{:.3f},\"mean\":{:.3f}}},",
      percentile(r.latenciesMs, 50), percentile(r.latenciesMs, 99),
      r.latenciesMs.empty() ? 0.0 : r.latenciesMs.back(), mean);
  out += fmt::format("\"loadgen_cpu\":{{\"user_s\":{:.3f},\"sys_s\":{:.3f},\"percent\":{:.1f}}}",
                     r.loadgenUserSeconds, r.loadgenSystemSeconds, cpu / seconds * 100);
  // list_keys appears only for list runs; each extra figure then adds one name:value pair at the
  // top level of the object.
  if (r.op == "list") out += fmt::format(",\"list_keys\":{}", r.listKeys);
  for (const auto& [name, value] : r.extra)
    out += fmt::format(",{}:{:.3f}", jsonString(name), value);
  if (r.sampled) {
    out += ",\"server\":{\"pids\":[";
    for (size_t i = 0; i < r.pids.size(); ++i) out += fmt::format("{}{}", i ? "," : "", r.pids[i]);
    out += fmt::format(
        "],\"cpu_s\":{:.3f},\"cpu_percent\":{:.1f},\"rss_start_kib\":{},\"rss_peak_kib\":{},"
        "\"rss_end_kib\":{},\"vm_hwm_kib\":{}}}",
        r.server.cpuSeconds, r.server.cpuSeconds / seconds * 100, r.server.rssStartKib,
        r.server.rssPeakKib, r.server.rssEndKib, r.server.hwmKib);
  }
  return out + "}";
}

}  // namespace varnoke::bench
