#include "platform/linux/energy/process_energy.h"
#include "util/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux/energy/apu_power.h"
#include "platform/linux/energy/cpu_time_energy.h"
#include "platform/linux/base/proc_parse.h"

namespace ww::lnx {
namespace {

using namespace std::chrono_literals;

constexpr Duration kRefreshEvery = 250ms;
constexpr Duration kForgetAfter = 60s;
constexpr Duration kSweepEvery = 30s;

// Enough of /proc/PID/stat for field 22: the name takes at most 64 bytes and
// each number at most 20 digits.
constexpr size_t kStatBytes = 1024;

}  // namespace

// ---- measured totals -------------------------------------------------------

PackageEnergy::PackageEnergy(const std::string& sysRoot) {
  for (PowercapZone& zone : openPowercapZones(sysRoot)) {
    if (zone.isPackage()) zones_.push_back(std::move(zone));
  }
  previous_.reserve(zones_.size());
}

std::optional<double> PackageEnergy::joulesSincePrevious(TimePoint) {
  if (zones_.empty()) return std::nullopt;
  const bool baseline = previous_.size() == zones_.size();
  uint64_t microjoules = 0;
  bool known = baseline;
  for (size_t i = 0; i < zones_.size(); ++i) {
    const auto now = readEnergyCounter(zones_[i]);
    if (!now) {
      previous_.clear();
      return std::nullopt;
    }
    if (baseline) {
      const auto delta = counterDelta(previous_[i], *now, zones_[i].maxRange);
      if (delta) {
        microjoules += *delta;
      } else {
        known = false;
      }
      previous_[i] = *now;
    } else {
      previous_.push_back(*now);
    }
  }
  if (!known) return std::nullopt;
  return static_cast<double>(microjoules) / 1e6;
}

std::unique_ptr<MeasuredEnergy> makeSystemEnergy(const std::string& sysRoot,
                                                 const std::string& procRoot,
                                                 std::shared_ptr<const CpuModelCell> model) {
  auto package = std::make_unique<PackageEnergy>(sysRoot);
  if (package->readable()) return package;
  auto apu = std::make_unique<ApuSocketEnergy>(sysRoot);
  if (apu->readable()) return apu;
  auto estimate = std::make_unique<CpuTimeEnergy>(procRoot, std::move(model));
  if (estimate->readable()) return estimate;
  return nullptr;  // not even /proc/stat: nothing to share out
}

// ---- the decorator ---------------------------------------------------------

EnergyAttributingProcessSource::EnergyAttributingProcessSource(
    std::unique_ptr<ProcessSource> inner, std::string procRoot,
    std::unique_ptr<MeasuredEnergy> measured, Clock& clock)
    : inner_(std::move(inner)),
      procFd_(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      busy_(procRoot),
      clock_(clock),
      measured_(std::move(measured)) {
  // The first interval starts now, so the first round of readings can have a rate.
  const TimePoint now = clock_.now();
  const std::lock_guard lock(mu_);
  sweptAt_ = now;
  refresh(now);
  // Processes read before the first rate take their ticks from here, so the
  // first rate values them: a reading a moment after the start already has
  // a baseline.
  firstInterval_ = true;
}

void EnergyAttributingProcessSource::refresh(TimePoint now) {
  refreshedAt_ = now;
  const bool opening = std::exchange(firstInterval_, false);
  const auto ticks = busy_.ticks();
  std::optional<double> measured;
  if (measured_) measured = measured_->joulesSincePrevious(now);
  const double joules = measured.value_or(-1);
  const auto previous = std::exchange(busyTicks_, ticks);
  if (!ticks || !previous || *ticks < *previous || joules < 0) {
    rate_.reset();
  } else if (*ticks > *previous) {
    // Ticks read before this gap have no rate to go with; those read in the
    // first interval have this one.
    if (!rate_ && !opening) ++epoch_;
    rate_ = joules * 1e9 / static_cast<double>(*ticks - *previous);
  }
  // No busy tick at all in the interval: nobody used CPU time, the previous
  // rate stands.

  if (now - sweptAt_ >= kSweepEvery) {
    sweptAt_ = now;
    std::erase_if(counters_, [&](const auto& entry) { return now - entry.second.seen > kForgetAfter; });
    std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.at > kForgetAfter; });
  }
}

std::optional<ShortInfo> EnergyAttributingProcessSource::shortInfo(int32_t pid) {
  // The read stays outside the lock: a listing of every process each second
  // holds it only for the map.
  auto info = inner_->shortInfo(pid);
  if (info && info->cpuTicks && info->startTicks) {
    const Seen seen{*info->cpuTicks, *info->startTicks, clock_.now()};
    const std::lock_guard lock(mu_);
    seen_.insert_or_assign(pid, seen);
  }
  return info;
}

std::optional<ProcTimes> EnergyAttributingProcessSource::times(int32_t pid, TimePoint now) {
  // Times read by the listing of this same tick stand in for a fresh read.
  if (auto it = seen_.find(pid); it != seen_.end() && now - it->second.at < kRefreshEvery) {
    return ProcTimes{pid, it->second.cpuTicks, it->second.startTicks};
  }
  char path[24];
  char* end = std::to_chars(path, path + 11, pid).ptr;
  std::memcpy(end, "/stat", 6);
  char text[kStatBytes];
  const auto n = readOnceAt(procFd_.get(), path, text, sizeof text);
  if (!n) return std::nullopt;
  auto parsed = parseProcTimes(std::string_view(text, *n));
  if (!parsed || parsed->pid != pid) return std::nullopt;
  return parsed;
}

std::optional<EnergyReading> EnergyAttributingProcessSource::energy(int32_t pid) {
  // Held through the read of the process's times: two threads reading the
  // same process apply their readings in the order they took them.
  const std::lock_guard lock(mu_);
  const TimePoint now = clock_.now();
  if (!refreshedAt_ || now - *refreshedAt_ >= kRefreshEvery) refresh(now);
  if ((!rate_ && !firstInterval_) || !measured_ || !procFd_ || pid <= 0) return std::nullopt;
  const auto times = this->times(pid, now);
  if (!times) return std::nullopt;

  auto [it, fresh] = counters_.try_emplace(pid);
  Counter& c = it->second;
  if (fresh || c.started != times->startTime) {
    c = Counter{times->startTime, times->cpuTicks, 0, 0, epoch_, now};
  } else if (!rate_) {
    // The first interval is still open: its ticks are valued at its end.
  } else if (c.epoch != epoch_ || times->cpuTicks < c.ticks) {
    // No rate covers the ticks since the previous reading: start from here.
    c.ticks = times->cpuTicks;
    c.epoch = epoch_;
  } else {
    const double add = static_cast<double>(times->cpuTicks - c.ticks) * *rate_ + c.fraction;
    const double whole = std::floor(add);
    c.nj += static_cast<uint64_t>(whole);
    c.fraction = add - whole;
    c.ticks = times->cpuTicks;
  }
  c.seen = now;
  return EnergyReading{c.nj, 0, c.started};
}

std::optional<double> EnergyAttributingProcessSource::busyCpuSeconds() { return busy_.seconds(); }

EnergyMeterInfo EnergyAttributingProcessSource::meter() {
  const std::lock_guard lock(mu_);
  return measured_ ? measured_->meter() : EnergyMeterInfo{};
}

}  // namespace ww::lnx
