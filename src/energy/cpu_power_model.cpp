#include "energy/cpu_power_model.h"

#include <algorithm>
#include <cmath>

#include "util/format.h"

namespace ww {

bool isIsoDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool plausible(const CpuPowerModel& m) {
  if (!std::isfinite(m.wattsPerBusyCpu) || m.wattsPerBusyCpu < kMinWattsPerBusyCpu ||
      m.wattsPerBusyCpu > kMaxWattsPerBusyCpu) {
    return false;
  }
  if (m.idleFloorW && (!std::isfinite(*m.idleFloorW) || *m.idleFloorW < 0 ||
                       *m.idleFloorW > kMaxIdleFloorW)) {
    return false;
  }
  return !m.learnedOn || isIsoDate(*m.learnedOn);
}

CpuPowerModel loadCpuPowerModel(const SettingsStore& store) {
  const auto slope = store.object(kCpuWattsKey);
  const auto date = store.object(kCpuLearnedKey);
  if (!slope || !date || !slope->asDouble() || date->asString() == nullptr) return {};
  CpuPowerModel m;
  m.wattsPerBusyCpu = *slope->asDouble();
  m.learnedOn = *date->asString();
  if (const auto floor = store.object(kCpuFloorKey)) {
    if (!floor->asDouble()) return {};
    m.idleFloorW = *floor->asDouble();
  }
  return plausible(m) ? m : CpuPowerModel{};
}

bool storeCpuPowerModel(SettingsStore& store, const CpuPowerModel& m) {
  if (!plausible(m) || !m.learnedOn) return false;
  bool ok = store.set(kCpuWattsKey, Value(m.wattsPerBusyCpu));
  if (m.idleFloorW) ok = store.set(kCpuFloorKey, Value(*m.idleFloorW)) && ok;
  return store.set(kCpuLearnedKey, Value(*m.learnedOn)) && ok;
}

std::string energyMeterText(const EnergyMeterInfo& meter) {
  switch (meter.kind) {
    case EnergyMeterKind::kCounters:
      return meter.name.empty() ? std::string("energy counters") : meter.name;
    case EnergyMeterKind::kApuSensor:
      return "APU sensor (" + (meter.name.empty() ? std::string("integrated GPU") : meter.name) +
             ")";
    case EnergyMeterKind::kCpuTimeModel: {
      const CpuPowerModel m = meter.model.value_or(CpuPowerModel{});
      return format("estimated from CPU time, %.1f W per busy CPU (", m.wattsPerBusyCpu) +
             (m.learnedOn ? "learned " + *m.learnedOn : std::string("default")) + ")";
    }
    case EnergyMeterKind::kNone:
      break;
  }
  return "unavailable";
}

bool CpuModelLearner::take(TimePoint now, std::optional<double> busy, std::optional<double> watts,
                           Source source) {
  if (source_ != source) {
    windows_.clear();
    open_.reset();
    source_ = source;
  }
  if (!busy || !watts || !std::isfinite(*watts) || *watts < 0) {
    open_.reset();
    return false;
  }
  if (!open_ || now <= open_->last || seconds(now - open_->last) > kLearnMaxGapSeconds ||
      *busy < open_->busyAtStart) {
    open_ = Open{now, now, *busy, *watts, 0};
    return false;
  }
  Open& o = *open_;
  o.joules += (o.lastWatts + *watts) / 2 * seconds(now - o.last);
  o.last = now;
  o.lastWatts = *watts;
  const double span = seconds(now - o.start);
  if (span < kLearnWindowSeconds) return false;
  windows_.push_back({(*busy - o.busyAtStart) / span, o.joules / span});
  if (windows_.size() > kLearnKeepWindows) windows_.pop_front();
  open_ = Open{now, now, *busy, *watts, 0};
  return true;
}

std::optional<CpuPowerModel> CpuModelLearner::fit() const {
  if (windows_.size() < kLearnMinWindows) return std::nullopt;
  const auto n = static_cast<double>(windows_.size());
  double sx = 0, sy = 0;
  double lo = windows_.front().busyCpus, hi = lo;
  for (const Point& p : windows_) {
    sx += p.busyCpus;
    sy += p.watts;
    lo = std::min(lo, p.busyCpus);
    hi = std::max(hi, p.busyCpus);
  }
  if (hi - lo < kLearnMinSpreadCpus) return std::nullopt;
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  for (const Point& p : windows_) {
    sxx += (p.busyCpus - mx) * (p.busyCpus - mx);
    sxy += (p.busyCpus - mx) * (p.watts - my);
  }
  if (sxx <= 0) return std::nullopt;
  CpuPowerModel m;
  m.wattsPerBusyCpu = sxy / sxx;
  m.idleFloorW = my - m.wattsPerBusyCpu * mx;
  if (!plausible(m)) return std::nullopt;
  return m;
}

}  // namespace ww
