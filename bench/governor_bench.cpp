// What the governor costs on a simulated laptop with about 500 processes:
// the process table alone, one governor tick (Eco Mode, Match Charger), and
// one fast tick outside a cycle start, with the allocations such a tick
// makes. Prints figures and ratios; never fails.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>
#include <new>
#include <string>

#include "app/warden.h"
#include "platform/sim/sim_platform.h"
#include "power/readers.h"
#include "procs/process_table.h"

// Every allocation of the program goes through here, so that a stretch of
// code can be checked for allocating nothing.
namespace {
std::atomic<long> gAllocations{0};
}  // namespace

// Kept out of line: the compiler must not pair an inlined free() with the
// replaced operator new.
__attribute__((noinline)) void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ww {
namespace {

using std::chrono::milliseconds;

// This thread's CPU time in seconds: the machine is shared, and time spent
// waiting for a core is not the governor's.
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

sim::Process proc(int32_t pid, int32_t ppid, std::string name, std::string exe, double watts) {
  sim::Process p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = std::move(name);
  p.exePath = std::move(exe);
  p.watts = watts;
  p.started = 7000000 + static_cast<uint64_t>(pid);
  return p;
}

// The built-in laptop plus 40 applications with 7 helpers each and 160
// command-line tools: about 500 processes of the user, all using energy.
sim::Machine crowdedMachine() {
  sim::Machine m = sim::defaultMachine();
  for (int a = 0; a < 40; ++a) {
    const int32_t pid = 1000 + 10 * a;
    const std::string name = "App" + std::to_string(a);
    const std::string bundle = "/Applications/" + name + ".app";
    m.apps.push_back({pid, name, kRegular, bundle});
    m.processes.push_back(proc(pid, 1, name, bundle + "/Contents/MacOS/" + name, 0.02 * (a % 9)));
    for (int h = 1; h <= 7; ++h) {
      const std::string helper = name + " Helper " + std::to_string(h);
      m.processes.push_back(proc(pid + h, pid, helper,
                                 bundle + "/Contents/Frameworks/" + helper + ".app/Contents/MacOS/" + helper,
                                 0.01 * ((a + h) % 13)));
    }
  }
  for (int t = 0; t < 160; ++t) {
    const std::string name = "tool" + std::to_string(t);
    m.processes.push_back(proc(5000 + t, 452, name, "/usr/local/bin/" + name, 0.005 * (t % 31)));
  }
  m.backgroundLog.reserve(1 << 20);  // the simulated kernel's log must not allocate
  return m;
}

struct Bench {
  Bench() : platform(crowdedMachine()), g(startUp(platform)), w(platform, g) {}
  sim::SimPlatform platform;
  Globals g;
  Warden w;

  void second() { platform.machine().advance(std::chrono::seconds(1)); }
};

// Runs `body` once per iteration; it times its own part with cpuNow() and
// reports it as the iteration's time.
template <typename F>
void timed(benchmark::State& state, F&& body) {
  for (auto _ : state) state.SetIterationTime(body());
}

void BM_ProcessTable(benchmark::State& state) {
  Bench b;
  state.counters["processes"] = static_cast<double>(snapshot(b.platform.processes()).size());
  timed(state, [&] {
    const double t0 = cpuNow();
    ProcessTable t = snapshot(b.platform.processes());
    benchmark::DoNotOptimize(t);
    const double s = cpuNow() - t0;
    return s;
  });
}

void BM_EnergyReads(benchmark::State& state) {
  Bench b;
  const ProcessTable table = snapshot(b.platform.processes());
  timed(state, [&] {
    const double t0 = cpuNow();
    for (const Proc& p : table) benchmark::DoNotOptimize(processEnergy(b.platform.processes(), p.pid));
    const double s = cpuNow() - t0;
    return s;
  });
}

// Eco Mode's candidate walk alone, for the breakdown of its tick.
void BM_EcoCandidates(benchmark::State& state) {
  Bench b;
  const ProcessTable table = snapshot(b.platform.processes());
  timed(state, [&] {
    const double t0 = cpuNow();
    ProcessTable c = b.w.throttleCandidates(table);
    benchmark::DoNotOptimize(c);
    const double s = cpuNow() - t0;
    return s;
  });
}

void governorTick(benchmark::State& state, bool eco) {
  Bench b;
  b.w.eco = eco;
  b.w.matchCharger = !eco;
  b.w.updatePower();
  for (int i = 0; i < 2; ++i) {  // past the first measurement and the first Eco pass
    b.second();
    b.w.updateThrottling();
  }
  timed(state, [&] {
    b.second();
    const double t0 = cpuNow();
    b.w.updateThrottling();
    const double s = cpuNow() - t0;
    return s;
  });
  state.counters["throttled"] = static_cast<double>(b.w.throttled.size());
}

void BM_GovernorTickEco(benchmark::State& state) { governorTick(state, true); }
void BM_GovernorTickMatch(benchmark::State& state) { governorTick(state, false); }

// Match Charger on, on AC with a rated charger, candidates measured.
void startMatching(Bench& b) {
  b.w.matchCharger = true;
  b.w.updatePower();
  for (int i = 0; i < 2; ++i) {
    b.second();
    b.w.updateThrottling();
  }
}

void BM_FastTick(benchmark::State& state) {
  Bench b;
  startMatching(b);
  // Each iteration is one cycle: its start runs untimed, then the 19 other
  // phases are timed together. Between ticks only the clock moves on.
  sim::Machine& m = b.platform.machine();
  timed(state, [&] {
    while (b.w.dutyState.dutyPhase != 0) {
      m.now += milliseconds(100);
      b.w.fastTick();
    }
    m.advance(milliseconds(100));
    b.w.fastTick();
    const double t0 = cpuNow();
    for (int phase = 1; phase < kDutyPhases; ++phase) {
      m.now += milliseconds(100);
      b.w.fastTick();
    }
    const double s = (cpuNow() - t0) / (kDutyPhases - 1);
    return s;
  });
  state.counters["dutySet"] = static_cast<double>(b.w.dutyState.dutySet.size());
}

// Fixed counts: the untimed part of an iteration (moving the simulated
// machine on, a cycle start) costs far more than the timed part.
BENCHMARK(BM_ProcessTable)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EnergyReads)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EcoCandidates)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_GovernorTickEco)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_GovernorTickMatch)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_FastTick)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Allocations in fast ticks outside a cycle start over `cycles` cycles of a
// running duty cycle held at duty 0.5, split by what the tick did to the
// duty set. The fast tick's own work (the meter sample, the duty step,
// leaving the band) allocates nothing; a set entering the band records its
// members in `throttled`, which allocates one node per member. With duty
// held steady that happens only at a cycle start, so it is shown by forcing
// one entry mid-cycle per cycle (duty raised at phase 12).
void countFastTickAllocations(int cycles) {
  Bench b;
  startMatching(b);
  b.w.dutyState.dutyCount = 8;
  // Sets duty, with about no error so that it stays, and moves the machine
  // on to the next tick.
  const auto prepare = [&](double duty) {
    b.w.dutyState.duty = duty;
    b.w.dutyState.effectiveCap = controlLoad(b.w.live);
    b.platform.machine().advance(milliseconds(100));
  };
  for (int i = 0; i < 4 * kDutyPhases; ++i) {  // buffers grown, set recruited
    prepare(0.5);
    b.w.fastTick();
  }

  struct Kind {
    long ticks = 0;
    long allocations = 0;
  } quiet, leaving, entering;
  for (int i = 0; i < cycles * kDutyPhases; ++i) {
    const int phase = b.w.dutyState.dutyPhase;
    const double duty = phase >= 12 ? 0.8 : 0.5;  // phases 12..15 go back into the band
    prepare(duty);
    if (phase == 0) {
      b.w.fastTick();
      continue;
    }
    const bool demoted = b.w.dutyState.dutyDemoted;
    const long before = gAllocations.load();
    b.w.fastTick();
    const long n = gAllocations.load() - before;
    Kind& k = demoted == b.w.dutyState.dutyDemoted ? quiet : (demoted ? leaving : entering);
    ++k.ticks;
    k.allocations += n;
  }
  std::printf("allocations in fast ticks outside a cycle start (duty set of %zu): "
              "%ld in %ld ticks without a band change, %ld in %ld ticks leaving the band, "
              "%ld in %ld ticks entering it mid-cycle\n",
              b.w.dutyState.dutySet.size(), quiet.allocations, quiet.ticks, leaving.allocations,
              leaving.ticks, entering.allocations, entering.ticks);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The ratios from paired runs: within each simulated second the table alone,
// the energy reads, the governor tick and the fast ticks are measured back
// to back, so that all see the same load on a shared machine; medians.
void printPairedRatios(bool eco, int seconds) {
  Bench b;
  b.w.eco = eco;
  b.w.matchCharger = !eco;
  b.w.updatePower();
  for (int i = 0; i < 2; ++i) {
    b.second();
    b.w.updateThrottling();
  }
  std::vector<double> overhead;
  for (int i = 0; i < 1000; ++i) {
    const double t0 = cpuNow();
    overhead.push_back(cpuNow() - t0);
  }
  const double timerCost = median(overhead);

  std::vector<double> table, energy, tick, fast, tickOverTable, fastOverTick;
  ProcessSource& procs = b.platform.processes();
  for (int s = 0; s < seconds; ++s) {
    std::vector<double> fastThisSecond;
    for (int k = 0; k < 10; ++k) {
      b.platform.machine().advance(milliseconds(100));
      const bool start = b.w.dutyState.dutyPhase == 0;
      const double t0 = cpuNow();
      b.w.fastTick();
      const double t = cpuNow() - t0 - timerCost;
      if (!start) fastThisSecond.push_back(t);
    }
    double t0 = cpuNow();
    const ProcessTable t = snapshot(procs);
    table.push_back(cpuNow() - t0);
    t0 = cpuNow();
    for (const Proc& p : t) benchmark::DoNotOptimize(processEnergy(procs, p.pid));
    energy.push_back(cpuNow() - t0);
    t0 = cpuNow();
    b.w.updateThrottling();
    tick.push_back(cpuNow() - t0);

    const double f = median(fastThisSecond);
    fast.push_back(f);
    tickOverTable.push_back(tick.back() / table.back());
    fastOverTick.push_back(f / tick.back());
  }
  std::printf("%s, %d paired seconds (thread CPU time, medians): table %.1f us, energy reads "
              "%.1f us, governor tick %.1f us\n",
              eco ? "Eco Mode" : "Match Charger", seconds, median(table) * 1e6,
              median(energy) * 1e6, median(tick) * 1e6);
  std::printf("  governor tick / table alone: %.2fx [goal <= 1.5x]; (table + energy reads) / "
              "table alone: %.2fx\n",
              median(tickOverTable), 1.0 + median(energy) / median(table));
  if (!eco) {
    std::printf("  fast tick outside a cycle start: %.3f us; fast tick / governor tick: %.3f%% "
                "[goal < 1%%]\n",
                median(fast) * 1e6, 100 * median(fastOverTick));
  }
}

}  // namespace
}  // namespace ww

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n");
  ww::printPairedRatios(true, 300);
  ww::printPairedRatios(false, 300);
  ww::countFastTickAllocations(50);
  benchmark::Shutdown();
  return 0;
}
