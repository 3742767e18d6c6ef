// What the battery telemetry costs beside the power reading it rides on, on
// a recorded two-battery laptop laid out in a scratch sysfs: one bare walk
// of the power-supply tree (the floor), one telemetry read, and one whole
// power reading (snapshot, summary, charger, telemetry). Rounds interleave
// the three so that a noisy neighbour hits them alike; the medians and their
// ratios are printed, with the read(2) calls each one makes (from
// /proc/self/io), which show how many walks of the tree it takes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#define WW_FIXTURES WW_BENCH_FIXTURES
#include "../tests/laptop_fixture.h"
#include "platform/linux/power/sysfs_power_source.h"
#include "power/readers.h"
#include "power/telemetry.h"

namespace {

constexpr int kCalls = 2000;
constexpr int kRounds = 9;

long readCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return -1;
}

struct Figure {
  const char* name;
  std::function<void()> once;
  std::vector<double> ns;  // per call, one per round
  double reads = 0;        // read(2) calls per call
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto laptop = ww::testing::loadLaptop("two_batteries");
  if (!laptop) {
    std::printf("fixture two_batteries missing\n");
    return 1;
  }
  ww::testing::FakeSys sys;
  sys.apply(*laptop, 0);
  ww::lnx::SysfsPowerSource source(sys.root());
  const std::string root = sys.root();

  std::vector<Figure> figures = {
      {"bare walk of the tree", [&] { (void)ww::lnx::readPowerSupplies(root); }, {}, 0},
      {"telemetry read", [&] { (void)ww::readTelemetry(source); }, {}, 0},
      {"power reading", [&] { (void)ww::readPower(source); }, {}, 0},
  };
  for (int round = 0; round < kRounds; ++round) {
    for (auto& f : figures) {
      const long r0 = readCalls();
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kCalls; ++i) f.once();
      const auto t1 = std::chrono::steady_clock::now();
      f.reads = static_cast<double>(readCalls() - r0) / kCalls;
      f.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls);
    }
  }
  const double floor = median(figures[0].ns);
  std::printf("%-24s %10s %8s %12s\n", "operation", "median", "x walk", "reads/call");
  for (const auto& f : figures) {
    std::printf("%-24s %8.1f us %7.2fx %12.1f\n", f.name, median(f.ns) / 1000.0,
                median(f.ns) / floor, f.reads);
  }
  std::printf("power reading / telemetry read: %.2fx\n",
              median(figures[2].ns) / median(figures[1].ns));
  return 0;
}
