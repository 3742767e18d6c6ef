// Per-process CPU energy on Linux. The kernel keeps no energy counter per
// process, so the CPU's energy (the RAPL package counters, an APU's power
// sensor, or the estimate from CPU time) is shared out over the processes in proportion to the CPU time
// each used: one tick of CPU time is worth the measured energy of an interval
// divided by the busy ticks of the whole system in that interval. Each
// process's counter is cumulative, never decreases, and starts at 0 when the
// process is first seen (a reused pid, told apart by its start time, starts
// a new counter). Without a measured total there is no reading at all.
//
// The battery's discharge is never such a total: it holds the display and
// everything else besides the CPU, and it is measured only off the charger.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/energy_meter.h"
#include "platform/linux/energy/busy_cpu_time.h"
#include "platform/linux/energy/powercap_energy.h"
#include "platform/linux/base/proc_parse.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/process_source.h"

namespace ww::lnx {

class CpuModelCell;

// Energy the machine used, measured. Keeps the previous reading: one thread
// at a time (the attributing source below calls it under its lock).
class MeasuredEnergy {
 public:
  virtual ~MeasuredEnergy() = default;
  // Joules used between the previous call and `now`; nothing when no
  // measurement covers that interval (the first call, an unreadable counter,
  // a battery that is not discharging). A call that gives nothing still
  // starts the next interval.
  virtual std::optional<double> joulesSincePrevious(TimePoint now) = 0;
  // Which meter this is.
  virtual EnergyMeterInfo meter() const = 0;
};

// The RAPL package zones that could be read when it was built, summed.
class PackageEnergy : public MeasuredEnergy {
 public:
  explicit PackageEnergy(const std::string& sysRoot);
  bool readable() const { return !zones_.empty(); }
  std::optional<double> joulesSincePrevious(TimePoint now) override;
  EnergyMeterInfo meter() const override { return {EnergyMeterKind::kCounters, "RAPL", {}}; }

 private:
  std::vector<PowercapZone> zones_;
  std::vector<uint64_t> previous_;  // empty: no baseline
};

// The measured total of the first meter that works here: the package
// counters where they can be read, then an APU's own power sensor, then the
// estimate from CPU time under `model`; nothing where not even the busy CPU
// time can be read.
std::unique_ptr<MeasuredEnergy> makeSystemEnergy(const std::string& sysRoot,
                                                 const std::string& procRoot,
                                                 std::shared_ptr<const CpuModelCell> model);

// Forwards everything to the process source it wraps and answers energy()
// by attribution. The rate is measured again at most every 0.25 s, by the
// first energy() call after that; each call reads /proc/PID/stat once.
//
// Threads: every call may run on several threads at once (the governor's
// tick on the main thread and a calibration sampling energies on the
// worker). One mutex guards the attribution state: the counters, the times
// kept from listings, the rate and the measured total it owns. shortInfo,
// the per-second hot path, reads /proc outside it and holds it only to keep
// the times; energy() holds it throughout, so that the readings of one
// process are applied in the order they were read. The wrapped source and
// the clock must themselves be safe to call from every thread that calls
// this one (LinuxProcessSource and the steady clock are).
class EnergyAttributingProcessSource : public ProcessSource {
 public:
  EnergyAttributingProcessSource(std::unique_ptr<ProcessSource> inner, std::string procRoot,
                                 std::unique_ptr<MeasuredEnergy> measured, Clock& clock);

  std::optional<std::vector<int32_t>> listPids() override { return inner_->listPids(); }
  // Also keeps the CPU times the record carries, so that energy() for the
  // same process soon after needs no read of its own.
  std::optional<ShortInfo> shortInfo(int32_t pid) override;
  SysResult setInBand(int32_t pid, bool on) override { return inner_->setInBand(pid, on); }
  // The stamped calls go to the wrapped source, which closes the window
  // between its check and its change.
  SysResult setInBandOf(int32_t pid, uint64_t startTicks, bool on) override {
    return inner_->setInBandOf(pid, startTicks, on);
  }
  // Nanojoules attributed since the process was first seen; `pcore` is not
  // known on Linux and stays 0. Nothing when there is no measured total or
  // the process cannot be read.
  std::optional<EnergyReading> energy(int32_t pid) override;
  std::optional<std::string> executablePath(int32_t pid) override {
    return inner_->executablePath(pid);
  }
  uint32_t realUid() const override { return inner_->realUid(); }
  int32_t ownPid() const override { return inner_->ownPid(); }
  void configureBand(const BandSettings& settings) override { inner_->configureBand(settings); }
  BandMechanism bandMechanism() override { return inner_->bandMechanism(); }
  std::optional<std::string> bandBudgetDeclined(int32_t pid) override {
    return inner_->bandBudgetDeclined(pid);
  }
  size_t releaseLeftovers(bool everything) override { return inner_->releaseLeftovers(everything); }
  SysResult setBandQuota(int32_t pid, double cpus) override { return inner_->setBandQuota(pid, cpus); }
  SysResult setBandQuotaOf(int32_t pid, uint64_t startTicks, double cpus) override {
    return inner_->setBandQuotaOf(pid, startTicks, cpus);
  }
  bool bandQuotaAvailable() override { return inner_->bandQuotaAvailable(); }

  // The busy CPU-seconds of the whole machine, from /proc/stat.
  std::optional<double> busyCpuSeconds() override;
  // Which meter gives the measured total.
  EnergyMeterInfo meter();

  // The wrapped source, for its own calls (safe from any thread as far as
  // it is itself).
  ProcessSource& inner() { return *inner_; }

 private:
  struct Counter {
    uint64_t started = 0;
    uint64_t ticks = 0;     // the process's CPU ticks at the latest reading
    uint64_t nj = 0;
    double fraction = 0;    // below one nanojoule, carried to the next reading
    uint64_t epoch = 0;     // the rate period its ticks were taken in
    TimePoint seen{};
  };

  struct Seen {
    uint64_t cpuTicks = 0;
    uint64_t startTicks = 0;
    TimePoint at{};
  };

  // Both with mu_ held.
  void refresh(TimePoint now);
  std::optional<ProcTimes> times(int32_t pid, TimePoint now);

  // Set at construction, then only read.
  const std::unique_ptr<ProcessSource> inner_;
  const UniqueFd procFd_;
  const BusyCpuTime busy_;
  Clock& clock_;

  // Everything below: only with mu_ held.
  std::mutex mu_;
  std::unique_ptr<MeasuredEnergy> measured_;
  std::optional<TimePoint> refreshedAt_;
  std::optional<uint64_t> busyTicks_;  // at the latest refresh
  std::optional<double> rate_;         // nanojoules per tick of CPU time
  uint64_t epoch_ = 0;                 // grows when a rate follows a gap without one
  bool firstInterval_ = false;         // from construction to the first refresh after it
  TimePoint sweptAt_{};
  std::unordered_map<int32_t, Counter> counters_;
  std::unordered_map<int32_t, Seen> seen_;  // CPU times from the latest listing
};

}  // namespace ww::lnx
