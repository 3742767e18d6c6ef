// What the background band does and costs on each mechanism this machine
// has: the CPU a busy `yes` uses out of the band and in it, and the CPU the
// band calls take for 50 background processes entering, in a steady tick
// (the Eco pass finds nothing to change) and leaving, beside one process
// table of the same machine. Prints figures and ratios; never fails.
//
// Entering and leaving are also set beside the per-thread controls alone on
// the same processes' threads (no record kept), which is what entering cost
// before every entry was journalled.
//
//   band_budget_bench [SECONDS [MECHANISM]]   (the `yes` windows, 10 s by
//   default; MECHANISM: only the mechanisms whose name contains it)
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "governor/eco_pass.h"
#include "platform/linux/band/background_band.h"
#include "platform/linux/procs/linux_process_source.h"
#include "platform/linux/base/proc_parse.h"
#include "procs/process_table.h"

namespace ww::lnx {
namespace {

constexpr int kCrowd = 50;

// This process's CPU time (user + system), seconds.
double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

uint64_t ticksOf(pid_t pid) {
  std::string text;
  if (!readFileAt(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/stat").c_str(), text)) return 0;
  const auto t = parseProcTimes(text);
  return t ? t->cpuTicks : 0;
}

double percentOver(pid_t pid, double seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t before = ticksOf(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint64_t after = ticksOf(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall;
}

pid_t startYes() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execlp("yes", "yes", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

struct Mechanism {
  const char* name;
  BudgetEnvironment env;
};

void run(const Mechanism& m, double seconds, const std::string& journalDir) {
  BudgetEnvironment env = m.env;
  env.journalDir = journalDir;
  LinuxProcessSource source("/proc", "/sys", env);
  source.configureBand({25, BandHolder::kApplication});
  std::printf("\n== %s: %s\n", m.name, source.bandMechanism().description.c_str());

  const pid_t yes = startYes();
  const double out = percentOver(yes, seconds);
  (void)source.setInBand(yes, true);
  const double in = percentOver(yes, seconds);
  (void)source.setInBand(yes, false);
  stop(yes);
  std::printf("busy yes over %.0f s: %.1f %% of a CPU out of the band, %.1f %% in it (%.2fx)\n",
              seconds, out, in, out > 0 ? in / out : 0.0);

  std::vector<pid_t> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) ::pause();
    }
    crowd.push_back(pid);
  }
  ProcessTable candidates;
  for (const pid_t pid : crowd) candidates.push_back(Proc{pid, ::getpid(), "sleeper"});
  StampedPidSet throttled;

  double t = cpuSeconds();
  const ProcessTable table = snapshot(source);
  const double tableCost = cpuSeconds() - t;

  t = cpuSeconds();
  for (const ProcId& p : planEcoPass(candidates, throttled).throttle) {
    if (source.setInBand(p.pid, true).ok()) throttled.insert(p);
  }
  const double enter = cpuSeconds() - t;
  t = cpuSeconds();
  const EcoPlan steady = planEcoPass(candidates, throttled);
  const double steadyCost = cpuSeconds() - t;
  t = cpuSeconds();
  for (const int32_t pid : throttled) (void)source.setInBand(pid, false);
  const double leave = cpuSeconds() - t;

  // The peer: the per-thread controls alone, on the same threads.
  BackgroundBand bare({});
  const bool sysNice = holdsSysNice();
  const auto bareWalk = [&](bool on) {
    const double t0 = cpuSeconds();
    for (const pid_t pid : crowd) {
      std::error_code ec;
      for (const auto& e :
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        if (const auto tid = parsePidName(e.path().filename().string())) {
          (void)bare.applyToThread(*tid, on, sysNice);
        }
      }
    }
    return cpuSeconds() - t0;
  };
  const double bareEnter = bareWalk(true);
  const double bareLeave = bareWalk(false);
  for (const pid_t pid : crowd) stop(pid);
  std::printf("per-thread controls alone for the same %d processes: entering %.2f ms, leaving "
              "%.2f ms; journalled entering %.1fx, leaving %.1fx that\n",
              kCrowd, bareEnter * 1e3, bareLeave * 1e3, bareEnter > 0 ? enter / bareEnter : 0.0,
              bareLeave > 0 ? leave / bareLeave : 0.0);

  std::printf("band calls for %d processes, CPU time: entering %.2f ms, steady %.3f ms (%zu calls), "
              "leaving %.2f ms; one process table (%zu processes) %.2f ms: entering %.1fx, leaving "
              "%.1fx the table\n",
              kCrowd, enter * 1e3, steadyCost * 1e3, steady.throttle.size() + steady.release.size(),
              leave * 1e3, table.size(), tableCost * 1e3, tableCost > 0 ? enter / tableCost : 0.0,
              tableCost > 0 ? leave / tableCost : 0.0);
}

}  // namespace
}  // namespace ww::lnx

int main(int argc, char** argv) {
  using ww::lnx::BudgetEnvironment;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  // The journal where a runtime directory would be: tmpfs.
  char pattern[] = "/dev/shm/ww-bench-XXXXXX";
  const std::string journal = ::mkdtemp(pattern);
  std::vector<ww::lnx::Mechanism> mechanisms;
  BudgetEnvironment priority;
  priority.useSystemd = false;
  priority.useCgroupfs = false;
  mechanisms.push_back({"per-thread band only", priority});
  BudgetEnvironment cgroupfs;
  cgroupfs.useSystemd = false;
  mechanisms.push_back({"cgroupfs", cgroupfs});
  BudgetEnvironment systemd;
  systemd.useCgroupfs = false;
  mechanisms.push_back({"systemd user manager", systemd});
  const std::string only = argc > 2 ? argv[2] : "";
  for (const auto& m : mechanisms) {
    if (std::string(m.name).find(only) != std::string::npos) ww::lnx::run(m, seconds, journal);
  }
  std::filesystem::remove_all(journal);
  return 0;
}
