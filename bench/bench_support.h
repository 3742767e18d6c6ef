// What the desktop workspace benchmarks share: a real steady clock for the
// workspace measured, and a main that measures only when the desktop it
// measures against is there.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/clock.h"

namespace ww::bench {

// Real steady time; nothing measured here waits on it.
class SteadyClock : public ww::Clock {
 public:
  ww::TimePoint now() const override {
    return std::chrono::time_point_cast<ww::Duration>(std::chrono::steady_clock::now());
  }
  void sleepFor(ww::Duration) override {}
};

// Runs the program's benchmarks when the desktop answered the probe;
// without it, prints `skipped` (why nothing is measured) and exits 0.
inline int runWhenReachable(int argc, char** argv, bool reachable, const std::string& skipped) {
  if (!reachable) {
    std::printf("%s\n", skipped.c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ww::bench
