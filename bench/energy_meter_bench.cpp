// What one second of the running application costs with each energy meter:
// RAPL's counters (a recorded powercap tree) against the estimate from CPU
// time (a tree whose counters only root may read), on the real /proc with a
// few hundred processes of our own. One second is ten fast ticks (the CPU
// meter's sample), the governor tick (every process's energy) and the power
// tick, with Match Charger's status and Eco Mode in dry run. Both worlds run
// back to back in each iteration; the ratio is printed and never fails.
#include <benchmark/benchmark.h>

#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/warden.h"
#include "energy/cpu_power_model.h"
#include "platform/linux/linux_platform.h"

namespace ww {
namespace {

constexpr int kChildren = 300;

double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Crowd {
  Crowd() {
    for (int i = 0; i < kChildren; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) ::pause();
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Crowd() {
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  }
  std::vector<pid_t> pids;
};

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

void BM_SecondWithModelBesideRapl(benchmark::State& state) {
  static Crowd crowd;
  static World rapl(std::string(WW_BENCH_FIXTURES) + "/powercap/intel");
  static World model(std::string(WW_BENCH_FIXTURES) + "/powercap/root_only");
  if (rapl.platform->energyMeter().kind != EnergyMeterKind::kCounters ||
      model.platform->energyMeter().kind != EnergyMeterKind::kCpuTimeModel) {
    state.SkipWithError("the recorded trees did not give RAPL and the estimate");
    return;
  }
  double withRapl = 0, withModel = 0;
  bool raplFirst = true;  // the order alternates, so neither always runs warm
  for (auto _ : state) {
    World& first = raplFirst ? rapl : model;
    World& second = raplFirst ? model : rapl;
    const double t0 = cpuNow();
    first.second();
    const double t1 = cpuNow();
    second.second();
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

BENCHMARK(BM_SecondWithModelBesideRapl)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

}  // namespace
}  // namespace ww

BENCHMARK_MAIN();
