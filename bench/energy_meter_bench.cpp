// What one second of the running application costs with each energy meter:
// RAPL's counters (a recorded powercap tree) against the estimate from CPU
// time (a tree whose counters only root may read), on the real /proc with a
// few hundred processes of our own. One second is ten fast ticks (the CPU
// meter's sample), the governor tick (every process's energy) and the power
// tick, with Match Charger's status and Eco Mode in dry run. Both worlds run
// back to back in each iteration; the ratio is printed and never fails.
#include <benchmark/benchmark.h>


#include <memory>
#include <string>
#include <vector>

#include "app/warden.h"
#include "process_crowd.h"
#include "energy/cpu_power_model.h"
#include "platform/linux/linux_platform.h"

namespace ww {
namespace {

using bench::cpuNow;

constexpr int kChildren = 300;

struct World {
  explicit World(const std::string& sys)
      : platform(lnx::makeLinuxPlatform({"/proc", sys})), g(startUp(*platform)), w(*platform, g) {
    w.eco = true;
    w.dryRun = true;
    w.updateThrottling();  // the first tick only takes the energy baselines
  }
  void second() {
    for (int i = 0; i < 10; ++i) w.samplingStep();
    w.updateThrottling();
    w.updatePower();
  }
  std::unique_ptr<Platform> platform;
  Globals g;
  Warden w;
};

struct Worlds {
  bench::Crowd crowd{kChildren};
  World rapl{std::string(WW_BENCH_FIXTURES) + "/powercap/intel"};
  World model{std::string(WW_BENCH_FIXTURES) + "/powercap/root_only"};
  bool right() {
    return rapl.platform->energyMeter().kind == EnergyMeterKind::kCounters &&
           model.platform->energyMeter().kind == EnergyMeterKind::kCpuTimeModel;
  }
};

Worlds& worlds() {
  static Worlds* w = new Worlds();  // lives until exit, with its children
  return *w;
}

// Runs `part` of both worlds back to back, in turns first, and reports each
// one's CPU time and their ratio.
template <typename Part>
void besideRapl(benchmark::State& state, Part part) {
  Worlds& w = worlds();
  if (!w.right()) {
    state.SkipWithError("the recorded trees did not give RAPL and the estimate");
    return;
  }
  World& rapl = w.rapl;
  World& model = w.model;
  double withRapl = 0, withModel = 0;
  bool raplFirst = true;  // the order alternates, so neither always runs warm
  for (auto _ : state) {
    World& first = raplFirst ? rapl : model;
    World& second = raplFirst ? model : rapl;
    const double t0 = cpuNow();
    part(first);
    const double t1 = cpuNow();
    part(second);
    const double t2 = cpuNow();
    withRapl += raplFirst ? t1 - t0 : t2 - t1;
    withModel += raplFirst ? t2 - t1 : t1 - t0;
    raplFirst = !raplFirst;
    state.SetIterationTime(t2 - t0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rapl_us"] = withRapl / n * 1e6;
  state.counters["model_us"] = withModel / n * 1e6;
  state.counters["model/rapl"] = withModel / withRapl;
}

// The whole second.
void BM_SecondWithModelBesideRapl(benchmark::State& state) {
  besideRapl(state, [](World& w) { w.second(); });
}

// The CPU meter's ten samples alone (/proc/stat against three RAPL zones).
void BM_TenSamplesWithModelBesideRapl(benchmark::State& state) {
  besideRapl(state, [](World& w) {
    for (int i = 0; i < 10; ++i) w.w.samplingStep();
  });
}

BENCHMARK(BM_SecondWithModelBesideRapl)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(BM_TenSamplesWithModelBesideRapl)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace
}  // namespace ww

BENCHMARK_MAIN();
