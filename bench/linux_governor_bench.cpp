// What one governor tick costs on the real Linux backend beside the process
// table it is built on, with a few hundred processes of our own running (idle
// children of this benchmark), Eco Mode on in dry run so nothing is changed.
// Prints figures and their ratio; never fails.
#include <benchmark/benchmark.h>


#include <vector>

#include "app/warden.h"
#include "process_crowd.h"
#include "platform/linux/linux_platform.h"
#include "procs/process_table.h"

namespace ww {
namespace {

using bench::cpuNow;

constexpr int kChildren = 300;

struct World {
  World() : platform(lnx::makeLinuxPlatform()), g(startUp(*platform)), w(*platform, g) {
    w.eco = true;
    w.dryRun = true;  // counts what it would slow; changes nothing
  }
  bench::Crowd crowd{kChildren};
  std::unique_ptr<Platform> platform;
  Globals g;
  Warden w;
};

World& world() {
  static World* w = new World();  // lives until exit, with its children
  return *w;
}

template <typename F>
void timed(benchmark::State& state, F&& body) {
  for (auto _ : state) {
    const double t0 = cpuNow();
    body();
    state.SetIterationTime(cpuNow() - t0);
  }
}

// The table alone and a whole tick, back to back in each iteration, so the
// ratio compares the two under the same load.
void BM_LinuxGovernorTickBesideTable(benchmark::State& state) {
  World& w = world();
  w.w.updateThrottling();  // the first tick only takes the energy baseline
  double table = 0, tick = 0;
  size_t processes = 0;
  for (auto _ : state) {
    const double t0 = cpuNow();
    const ProcessTable t = snapshot(w.platform->processes());
    const double t1 = cpuNow();
    w.w.updateThrottling();
    const double t2 = cpuNow();
    processes = t.size();
    table += t1 - t0;
    tick += t2 - t1;
    state.SetIterationTime(t2 - t1);
  }
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["table_us"] = table / static_cast<double>(state.iterations()) * 1e6;
  state.counters["tick/table"] = tick / table;
}

void BM_LinuxPowerTick(benchmark::State& state) {
  World& w = world();
  timed(state, [&] { w.w.updatePower(); });
}

BENCHMARK(BM_LinuxGovernorTickBesideTable)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_LinuxPowerTick)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
}  // namespace ww

BENCHMARK_MAIN();
