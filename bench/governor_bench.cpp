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
#include <map>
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

// Mean seconds per call of each measurement, from its last run.
std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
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

template <typename F>
void timed(benchmark::State& state, const char* name, F&& body) {
  double total = 0;
  for (auto _ : state) total += body();
  results()[name] = total / static_cast<double>(state.iterations());
}

void BM_ProcessTable(benchmark::State& state) {
  Bench b;
  state.counters["processes"] = static_cast<double>(snapshot(b.platform.processes()).size());
  timed(state, "table", [&] {
    const double t0 = cpuNow();
    ProcessTable t = snapshot(b.platform.processes());
    benchmark::DoNotOptimize(t);
    const double s = cpuNow() - t0;
    state.SetIterationTime(s);
    return s;
  });
}

void BM_EnergyReads(benchmark::State& state) {
  Bench b;
  const ProcessTable table = snapshot(b.platform.processes());
  timed(state, "energy", [&] {
    const double t0 = cpuNow();
    for (const Proc& p : table) benchmark::DoNotOptimize(processEnergy(b.platform.processes(), p.pid));
    const double s = cpuNow() - t0;
    state.SetIterationTime(s);
    return s;
  });
}

// Eco Mode's candidate walk alone, for the breakdown of its tick.
void BM_EcoCandidates(benchmark::State& state) {
  Bench b;
  const ProcessTable table = snapshot(b.platform.processes());
  timed(state, "eco-candidates", [&] {
    const double t0 = cpuNow();
    ProcessTable c = b.w.throttleCandidates(table);
    benchmark::DoNotOptimize(c);
    const double s = cpuNow() - t0;
    state.SetIterationTime(s);
    return s;
  });
}

void governorTick(benchmark::State& state, const char* name, bool eco) {
  Bench b;
  b.w.eco = eco;
  b.w.matchCharger = !eco;
  b.w.updatePower();
  for (int i = 0; i < 2; ++i) {  // past the first measurement and the first Eco pass
    b.second();
    b.w.updateThrottling();
  }
  timed(state, name, [&] {
    b.second();
    const double t0 = cpuNow();
    b.w.updateThrottling();
    const double s = cpuNow() - t0;
    state.SetIterationTime(s);
    return s;
  });
  state.counters["throttled"] = static_cast<double>(b.w.throttled.size());
}

void BM_GovernorTickEco(benchmark::State& state) { governorTick(state, "tick-eco", true); }
void BM_GovernorTickMatch(benchmark::State& state) { governorTick(state, "tick-match", false); }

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
  timed(state, "fast", [&] {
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
    state.SetIterationTime(s);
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

void printRatios() {
  auto& r = results();
  const auto get = [&](const char* k) { return r.count(k) != 0 ? r[k] : 0.0; };
  const double table = get("table"), energy = get("energy"), eco = get("tick-eco"),
               match = get("tick-match"), fast = get("fast"), walk = get("eco-candidates");
  std::printf("\nper call (thread CPU time): table %.1f us, energy reads %.1f us, Eco candidate "
              "walk %.1f us, governor tick %.1f us (Eco) / %.1f us (Match Charger), fast tick "
              "%.3f us\n",
              table * 1e6, energy * 1e6, walk * 1e6, eco * 1e6, match * 1e6, fast * 1e6);
  if (table > 0) {
    std::printf("governor tick / table alone: %.2fx (Eco), %.2fx (Match Charger)  [goal <= 1.5x]\n",
                eco / table, match / table);
    std::printf("(table + one energy read per process) / table alone: %.2fx\n",
                (table + energy) / table);
  }
  if (eco > 0 && match > 0) {
    std::printf("fast tick / governor tick: %.3f%% (Eco tick), %.3f%% (Match Charger tick)  "
                "[goal < 1%%]\n",
                100 * fast / eco, 100 * fast / match);
  }
}

}  // namespace
}  // namespace ww

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  ww::printRatios();
  ww::countFastTickAllocations(50);
  benchmark::Shutdown();
  return 0;
}
