// The user's processes as the kernel lists them, the switch into and out of
// the background band, and the per-process readings.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ww {

// The kernel's short information about one process.
struct ShortInfo {
  uint32_t ppid = 0;
  uint32_t uid = 0;   // the owner (effective user id)
  std::string comm;   // raw bytes of the short name, at most 15
  // CPU time used (user + system) and start time, in the kernel's clock
  // ticks, where the same record carries them (Linux's stat line does).
  std::optional<uint64_t> cpuTicks;
  std::optional<uint64_t> startTicks;
};

// Lifetime CPU energy of one process.
struct EnergyReading {
  uint64_t total = 0;    // nanojoules since the process started
  uint64_t pcore = 0;    // the part used on performance cores
  uint64_t started = 0;  // start stamp; differs when a pid was reused
};

// Who holds a process in the background band. A later start of the program
// releases what an application left behind when it is no longer running; a
// command's hold lasts until it is taken back (--restore-pid, --restore-all).
enum class BandHolder { kApplication, kCommand };

// How the band is to work in this run.
struct BandSettings {
  int cpuBudgetPercent = 25;  // CPU budget per application, percent of one CPU (1..100)
  BandHolder holder = BandHolder::kCommand;
};

// What the band does on this machine, for people to read.
struct BandMechanism {
  bool capsCpu = false;     // a CPU budget applies, not only lower priority
  std::string description;  // one line without a line end
  // Why the band keeps no journal here (and so sets no budget), when that is
  // so: one line without a line end.
  std::optional<std::string> journalProblem;
  // The band confines its threads to the efficiency cores of a CPU with two
  // kinds of core.
  bool efficiencyCores = false;
};

// Outcome of a system call: 0 on success, otherwise the error number.
struct SysResult {
  int error = 0;
  bool ok() const { return error == 0; }
};

class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // Every pid the kernel lists, in its order; nothing when the listing fails.
  virtual std::optional<std::vector<int32_t>> listPids() = 0;
  // Nothing when the process is gone, unreadable, or not a user process.
  virtual std::optional<ShortInfo> shortInfo(int32_t pid) = 0;
  // Puts the process into the background band (`on`) or takes it out of it;
  // pid 0 is this process. On failure the system's error number (ESRCH: no
  // such process, EPERM: not permitted).
  virtual SysResult setInBand(int32_t pid, bool on) = 0;
  // The same, but only while `pid` still names the process that started at
  // `startTicks` (ShortInfo::startTicks of the listing the caller chose it
  // from): a pid that now names another process is ESRCH and nothing is
  // changed. Callers that keep a pid across ticks use this form, so that a
  // reused pid is never moved. The default checks once before the call; a
  // backend that can close the window between check and change overrides it.
  virtual SysResult setInBandOf(int32_t pid, uint64_t startTicks, bool on) {
    const std::optional<ShortInfo> info = shortInfo(pid);
    if (!info || (info->startTicks && *info->startTicks != startTicks)) return {ESRCH};
    return setInBand(pid, on);
  }
  virtual std::optional<EnergyReading> energy(int32_t pid) = 0;
  // Raw bytes of the executable's absolute path.
  virtual std::optional<std::string> executablePath(int32_t pid) = 0;
  // CPU time the whole machine has spent busy (every CPU, every user), in
  // CPU-seconds since some fixed moment; nothing where it cannot be read.
  virtual std::optional<double> busyCpuSeconds() { return std::nullopt; }
  virtual uint32_t realUid() const = 0;
  virtual int32_t ownPid() const = 0;

  // The band's settings for this run; called once, before the first change.
  virtual void configureBand(const BandSettings&) {}
  // The mechanism the band uses here (chosen once, at the first need).
  virtual BandMechanism bandMechanism() { return {false, "priority only", std::nullopt}; }
  // Why the band would give this process no CPU budget though it caps CPU
  // here (one line, for people to read); nothing when it would, or when the
  // band has no budget at all. Changes nothing.
  virtual std::optional<std::string> bandBudgetDeclined(int32_t pid) {
    (void)pid;
    return std::nullopt;
  }
  // Takes out of the band what earlier runs left there: the holds of
  // applications that no longer run, or, with `everything`, every hold the
  // user's journal records. A pid that now names another process (its start
  // time differs) is left alone. The number of processes released.
  virtual size_t releaseLeftovers(bool everything) {
    (void)everything;
    return 0;
  }
  // Match Charger's smooth actuator. Holds `pid` in the band (entering it
  // when it is not there yet) with the CPU quota of the band's group that
  // holds it set to `cpus` CPUs' worth of time per period (0.25: a quarter of
  // one CPU; above 1 for a group that runs on several CPUs), in place of the
  // band's fixed budget. A later call only rewrites the quota (one write).
  // When several pids share one group, the group's quota is the sum of what
  // was asked for each. Leaving the band (setInBand off) undoes it as it
  // undoes the fixed budget. ENOTSUP where the band has no CPU budget
  // (bandQuotaAvailable() is false).
  virtual SysResult setBandQuota(int32_t pid, double cpus) {
    (void)pid;
    (void)cpus;
    return {ENOTSUP};
  }
  // Whether setBandQuota can work on this machine (the band caps CPU through
  // a budget: cgroup v1/v2 or the user's systemd manager; the simulated
  // laptop's budget model).
  virtual bool bandQuotaAvailable() { return false; }
  // setBandQuota for the process that started at `startTicks` only (as
  // setInBandOf).
  virtual SysResult setBandQuotaOf(int32_t pid, uint64_t startTicks, double cpus) {
    const std::optional<ShortInfo> info = shortInfo(pid);
    if (!info || (info->startTicks && *info->startTicks != startTicks)) return {ESRCH};
    return setBandQuota(pid, cpus);
  }
};

}  // namespace ww
