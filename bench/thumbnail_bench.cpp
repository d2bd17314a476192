// Thumbnails per second of a 12-megapixel JPEG at width 200, in process, with the decoder's
// reduced-scale decoding and with full-size decoding, on 1 and 4 threads, with the process's
// peak resident memory during each run.
//
//   varnoke-thumbnail-bench [seconds per run, default 5] [picture.jpg]
//
// Without a file it makes a 4000 x 3000 photo-like JPEG (quality 90, 4:2:0).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include <malloc.h>
#include <turbojpeg.h>
#include <unistd.h>

#include "proxy/thumbnail/thumbnail.h"

namespace {

using Clock = std::chrono::steady_clock;

// Smooth gradients, a few hard edges and sensor-like noise: close to what a camera writes,
// so that entropy decoding costs what it does on real photos.
std::vector<uint8_t> makePhoto(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  std::mt19937 random(12345);
  std::normal_distribution<double> noise(0, 6);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool block = (x / 500 + y / 375) % 3 == 0;
      const double base[3] = {80.0 + 120.0 * x / width, 60.0 + 150.0 * y / height,
                              block ? 200.0 : 90.0};
      for (int c = 0; c < 3; ++c) {
        const double v = base[c] + noise(random);
        rgb[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<uint8_t>(v < 0     ? 0
                                                                                 : v > 255 ? 255
                                                                                           : v);
      }
    }
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) !=
      0) {
    std::fprintf(stderr, "encoding the test picture failed: %s\n", tjGetErrorStr2(tj));
    std::exit(1);
  }
  std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// The resident memory now, from /proc/self/statm.
long residentMiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

struct Run {
  long thumbnails;
  double seconds;
  long peakMiB;  // the largest resident size sampled (every millisecond) during the run
};

Run run(const std::vector<uint8_t>& jpeg, bool reduced, int threads, double seconds) {
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  const auto start = Clock::now();
  std::atomic<long> peak{residentMiB()};
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running) {
      peak = std::max(peak.load(), residentMiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (Clock::now() < deadline) {
        auto thumbnail = varnoke::proxy::makeThumbnail(jpeg, 200, {.reducedScaleJpeg = reduced});
        if (!thumbnail || thumbnail->width != 200) failed = true;
        ++done;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  running = false;
  sampler.join();
  if (failed) {
    std::fprintf(stderr, "a thumbnail failed\n");
    std::exit(1);
  }
  return {done.load(), std::chrono::duration<double>(Clock::now() - start).count(), peak.load()};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  std::vector<uint8_t> jpeg;
  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    jpeg.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    jpeg = makePhoto(4000, 3000);
  }
  auto probe = varnoke::proxy::makeThumbnail(jpeg, 200);
  if (!probe) {
    std::fprintf(
        stderr, "no thumbnail: %s\n",
        std::string(varnoke::proxy::describeUnchangedReason(probe.error().reason)).c_str());
    return 1;
  }
  std::printf("source: %zu bytes; thumbnail %ux%u, %zu bytes; %u hardware threads\n", jpeg.size(),
              probe->width, probe->height, probe->jpeg.size(), std::thread::hardware_concurrency());
  malloc_trim(0);  // give back the memory that making the test picture took
  std::printf("resident before the runs: %ld MiB\n", residentMiB());
  std::printf("%-10s %8s %12s %14s %14s\n", "decoding", "threads", "thumbnails/s", "ms/thumbnail",
              "peak RSS MiB");
  for (bool reduced : {true, false}) {
    for (int threads : {1, 4}) {
      const Run r = run(jpeg, reduced, threads, seconds);
      std::printf("%-10s %8d %12.1f %14.2f %14ld\n", reduced ? "reduced" : "full", threads,
                  r.thumbnails / r.seconds, 1000.0 * r.seconds * threads / r.thumbnails, r.peakMiB);
      std::fflush(stdout);
    }
  }
  return 0;
}
