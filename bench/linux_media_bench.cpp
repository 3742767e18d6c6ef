// What the watchers of media use cost the running application: one second
// of it (ten fast ticks, the governor tick with Eco Mode in dry run, the
// power tick, and the one question of the second: what plays, captures or
// shows) in a session whose PipeWire carries five streams (four playbacks
// through pipewire-pulse, one capture), against the same without PipeWire.
// Each iteration lasts a real second, so that the watchers' own threads
// (PipeWire's loop, the inhibitor and camera threads) cost what they cost
// in a second; the whole process's CPU time is measured. The ratio is
// printed and never fails.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/pipewire_session.h"
#include "app/warden.h"
#include "platform/linux/linux_platform.h"

namespace ww {
namespace {

using namespace std::chrono_literals;

double processCpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of the media watchers' own threads (PipeWire's loop "ww-media",
// "ww-inhibitors", "ww-cameras"), from the scheduler's count in nanoseconds.
double watcherCpuNow() {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("ww-", 0) != 0) continue;
    std::ifstream sched(task.path() / "schedstat");
    double ns = 0;
    if (sched >> ns) total += ns * 1e-9;
  }
  return total;
}

struct World {
  World() : platform(lnx::makeLinuxPlatform()), g(startUp(*platform)), w(*platform, g) {
    w.eco = true;
    w.dryRun = true;
    w.updateThrottling();
    (void)platform->media().active();
  }
  void second() {
    for (int i = 0; i < 10; ++i) w.samplingStep();
    w.updateThrottling();
    w.updatePower();
    streams = platform->media().active().size();
  }
  std::unique_ptr<Platform> platform;
  Globals g;
  Warden w;
  size_t streams = 0;
};

struct Session {
  testenv::ScratchDir dir;
  testenv::PipewireSession pipewire{dir.path()};
  std::vector<pid_t> clients;
  bool up = false;
  Session() {
    if (!pipewire.available() || !pipewire.start()) return;
    for (int i = 0; i < 4; ++i) clients.push_back(pipewire.spawn({"paplay", "--raw", "/dev/zero"}));
    clients.push_back(
        pipewire.spawn({"pw-record", (dir.path() / "capture.wav").string()}));
    up = true;
  }
  ~Session() {
    for (pid_t pid : clients) testenv::reap(pid, SIGKILL);
  }
};

double g_with = 0, g_without = 0, g_withWatchers = 0, g_withoutWatchers = 0;

Session& session() {
  static Session s;  // ended at exit, with its daemon and clients
  return s;
}

// `seconds` of a fresh application, each padded to a real second; the
// process's CPU time in them.
double secondsOf(const std::string& remote, int seconds, size_t& mediaPids, bool& connected,
                 double& watchers) {
  ::setenv("PIPEWIRE_REMOTE", remote.c_str(), 1);
  World world;
  const double watchers0 = watcherCpuNow();
  double cpu = 0;
  for (int i = 0; i < seconds; ++i) {
    const auto end = std::chrono::steady_clock::now() + 1s;
    const double t0 = processCpuNow();
    world.second();
    std::this_thread::sleep_until(end);
    cpu += processCpuNow() - t0;
  }
  watchers += watcherCpuNow() - watchers0;
  mediaPids = world.streams;
  connected = !world.platform->media().notice().has_value();
  return cpu;
}

// Each iteration: five seconds with PipeWire and five without, in turns
// first, each in a fresh application (so only its own watchers run).
void BM_SecondsWithPipewireBesideWithout(benchmark::State& state) {
  Session& s = session();
  if (!s.up) {
    state.SkipWithError("no headless PipeWire (pipewire, wireplumber, pipewire-pulse, dbus-daemon)");
    return;
  }
  std::this_thread::sleep_for(2s);  // the streams start and settle
  constexpr int kSeconds = 5;
  const std::string with = s.pipewire.socket();
  const std::string without = (s.dir.path() / "no-such-daemon").string();
  double withCpu = 0, withoutCpu = 0, withWatchers = 0, withoutWatchers = 0;
  size_t pids = 0, none = 0;
  bool connected = false, unconnected = true;
  bool withFirst = true;
  for (auto _ : state) {
    if (withFirst) {
      withCpu += secondsOf(with, kSeconds, pids, connected, withWatchers);
      withoutCpu += secondsOf(without, kSeconds, none, unconnected, withoutWatchers);
    } else {
      withoutCpu += secondsOf(without, kSeconds, none, unconnected, withoutWatchers);
      withCpu += secondsOf(with, kSeconds, pids, connected, withWatchers);
    }
    withFirst = !withFirst;
    state.SetIterationTime(withCpu + withoutCpu);
  }
  const double n = static_cast<double>(state.iterations()) * kSeconds;
  g_with = withCpu / n;
  g_without = withoutCpu / n;
  state.counters["with_us_per_s"] = g_with * 1e6;
  state.counters["without_us_per_s"] = g_without * 1e6;
  state.counters["with/without"] = g_with / g_without;
  g_withWatchers = withWatchers / n;
  g_withoutWatchers = withoutWatchers / n;
  state.counters["watchers_with_us_per_s"] = g_withWatchers * 1e6;
  state.counters["watchers_without_us_per_s"] = g_withoutWatchers * 1e6;
  state.counters["media_pids"] = static_cast<double>(pids);
  state.counters["connected"] = connected && !unconnected ? 1 : 0;
}

BENCHMARK(BM_SecondsWithPipewireBesideWithout)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

}  // namespace
}  // namespace ww

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ww::g_with > 0 && ww::g_without > 0) {
    std::printf("CPU per second: %.1f us with PipeWire and five streams, %.1f us without: %.3fx "
                "(goal <= 1.05x)\n",
                ww::g_with * 1e6, ww::g_without * 1e6, ww::g_with / ww::g_without);
    std::printf("of which the media watchers' threads: %.1f us with, %.1f us without\n",
                ww::g_withWatchers * 1e6, ww::g_withoutWatchers * 1e6);
  }
  return 0;
}
