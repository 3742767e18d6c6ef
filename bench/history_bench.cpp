// What recording the power history costs the running application: the
// simulated laptop's steady state (Match Charger on, the three timers at
// their periods in virtual time) with recording off and on, in turns, in one
// run. Prints the CPU time of each, their ratio, the transactions written a
// minute and the resident memory the recorder adds. Never fails.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/warden.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

using std::chrono::milliseconds;

double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long residentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

constexpr int kMinutes = 20;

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
// command-line tools, all using energy (as the governor's benchmark has
// them): about 500 processes, about 200 names in the top consumers.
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
      m.processes.push_back(proc(pid + h, pid, helper, bundle + "/Contents/MacOS/" + helper,
                                 0.01 * ((a + h) % 13)));
    }
  }
  for (int t = 0; t < 160; ++t) {
    const std::string name = "tool" + std::to_string(t);
    m.processes.push_back(proc(5000 + t, 452, name, "/usr/local/bin/" + name, 0.005 * (t % 31)));
  }
  return m;
}

struct Steady {
  Steady(sim::Machine m, const std::string* historyFile)
      : platform(std::move(m)), g(startUp(platform)), w(platform, g) {
    w.matchCharger = true;
    if (historyFile != nullptr) {
      RecorderOptions options;
      options.path = *historyFile;
      w.startHistory(options);
    }
    w.updatePower();
    w.updateThrottling();
    run(1);  // past the first measurements
  }
  // `minutes` of the timers; the CPU seconds they took.
  double run(int minutes) {
    double spent = 0;
    for (int tenth = 1; tenth <= minutes * 600; ++tenth) {
      platform.clock().sleepFor(milliseconds(100));
      const double t0 = cpuNow();
      w.fastTick();
      if (tenth % 10 == 0) {
        w.updatePower();
        w.updateThrottling();
      }
      spent += cpuNow() - t0;
    }
    return spent;
  }
  sim::SimPlatform platform;
  Globals g;
  Warden w;
};

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "ww-history-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::printf("history_bench: no scratch directory\n");
    return 0;
  }
  const std::string file = dir + "/wattwarden/history.sqlite";

  const struct {
    const char* name;
    sim::Machine (*machine)();
  } machines[] = {{"the built-in laptop", sim::defaultMachine},
                  {"a crowded laptop (~500 processes)", crowdedMachine}};
  for (const auto& m : machines) {
    std::filesystem::remove_all(dir + "/wattwarden");
    Steady off(m.machine(), nullptr);
    Steady on(m.machine(), &file);
    const int writesBefore = on.w.history->writeTransactions();
    double offCpu = 0;
    double onCpu = 0;
    for (int round = 0; round < 3; ++round) {
      offCpu += off.run(kMinutes);
      onCpu += on.run(kMinutes);
    }
    const int writes = on.w.history->writeTransactions() - writesBefore;
    const double minutes = 3.0 * kMinutes;
    std::printf("%s, steady state, %d virtual minutes each, Match Charger on\n", m.name,
                3 * kMinutes);
    std::printf("  recording off: %.4f ms CPU per virtual second\n", offCpu / (minutes * 60) * 1e3);
    std::printf("  recording on:  %.4f ms CPU per virtual second\n", onCpu / (minutes * 60) * 1e3);
    std::printf("  ratio on/off:  %.3f (goal <= 1.05)\n", onCpu / offCpu);
    std::printf("  transactions:  %d in %.0f minutes (%.2f a minute; goal <= 1)\n", writes,
                minutes, writes / minutes);
  }
  // The recorder's own memory: a controller's resident size before and
  // after it starts recording and has written its first batches.
  {
    std::filesystem::remove_all(dir + "/wattwarden");
    Steady s(crowdedMachine(), nullptr);
    const long before = residentKb();
    RecorderOptions options;
    options.path = file;
    s.w.startHistory(options);
    s.run(5);
    std::printf("resident memory the recorder adds (SQLite included): %+ld kB\n",
                residentKb() - before);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}

}  // namespace
}  // namespace ww

int main() { return ww::main(); }
