#include "platform/sim/sim_machine.h"

#include <algorithm>
#include <cmath>

namespace ww::sim {
namespace {

double unitsPerJoule(const std::optional<std::string>& unit) {
  if (!unit) return 1e3;
  if (*unit == "mJ") return 1e3;
  if (*unit == "uJ") return 1e6;
  if (*unit == "nJ") return 1e9;
  if (*unit == "J") return 1;
  return 1e3;
}

// Power of one process now, with the background band's effect when the
// laptop model is on.
double effectiveWatts(const Machine& m, const Process& p) {
  if (!p.watts) return 0;
  const double w = std::max(0.0, *p.watts);
  return m.laptop.enabled && p.background ? w * m.laptop.backgroundShare : w;
}

struct Split {
  double efficiency = 0;
  double performance = 0;
};

// CPU power by cluster: background work runs on the efficiency cores, a
// little of the rest too.
Split cpuSplit(const Machine& m) {
  Split s;
  for (const auto& p : m.processes) {
    const double w = effectiveWatts(m, p);
    if (p.background) {
      s.efficiency += w;
    } else {
      s.efficiency += 0.08 * w;
      s.performance += 0.92 * w;
    }
  }
  return s;
}

int64_t milli(double v) { return static_cast<int64_t>(std::llround(v * 1000.0)); }

}  // namespace

Process* Machine::process(int32_t pid) {
  const auto valid = [&](size_t i) { return i < processes.size() && processes[i].pid == pid; };
  if (auto it = processIndex.find(pid); it != processIndex.end() && valid(it->second)) {
    return &processes[it->second];
  }
  // Stale or missing: rebuild, keeping the first of a pid listed twice.
  processIndex.clear();
  for (size_t i = 0; i < processes.size(); ++i) processIndex.try_emplace(processes[i].pid, i);
  auto it = processIndex.find(pid);
  return it != processIndex.end() ? &processes[it->second] : nullptr;
}

double Machine::laptopLoadWatts() const {
  const Split s = cpuSplit(*this);
  return s.efficiency + s.performance + laptop.gpuWatts + laptop.baseWatts +
         laptop.panelSpanWatts * std::clamp(static_cast<double>(brightness), 0.0, 1.0);
}

void Machine::advance(Duration d) {
  if (d <= Duration::zero()) return;
  const double dt = seconds(d);
  now += d;

  for (auto& p : processes) p.usedNj += effectiveWatts(*this, p) * dt * 1e9;

  const Split split = cpuSplit(*this);
  for (auto& c : channels) {
    double w = c.watts;
    if (laptop.enabled) {
      switch (c.role) {
        case ChannelRole::kEfficiencyCpu: w = split.efficiency; break;
        case ChannelRole::kPerformanceCpu: w = split.performance; break;
        case ChannelRole::kGpu: w = laptop.gpuWatts; break;
        case ChannelRole::kFixed: break;
      }
    }
    c.used += std::max(0.0, w) * dt * unitsPerJoule(c.unit);
  }

  if (!laptop.enabled) return;
  const double load = laptopLoadWatts();
  const double batteryW = (laptop.acAttached ? laptop.chargerWatts : 0.0) - load;
  laptop.remainingMAh = std::clamp(
      laptop.remainingMAh + batteryW / laptop.batteryVolts * dt / 3600.0 * 1000.0, 0.0,
      laptop.fullMAh);
  laptop.loadJoules += load * dt;
  laptop.sincePublish += d;
  if (laptop.sincePublish >= laptop.publishEvery) {
    const double avgLoad = laptop.loadJoules / seconds(laptop.sincePublish);
    const double in = laptop.acAttached ? laptop.chargerWatts : 0.0;
    ++laptop.seq;
    battery.insert_or_assign(
        "PowerTelemetryData",
        Value::dict({{"SystemLoad", Value(milli(avgLoad))},
                     {"BatteryPower", Value(milli(in - avgLoad))},
                     {"SystemPowerIn", Value(milli(in))},
                     {"SystemVoltageIn", Value(laptop.acAttached ? milli(laptop.chargerVolts) : 0)},
                     {"SystemCurrentIn",
                      Value(laptop.acAttached ? milli(in / laptop.chargerVolts) : 0)},
                     {"SystemLoadAccumulatorCount", Value(laptop.seq)}}));
    laptop.sincePublish = Duration::zero();
    laptop.loadJoules = 0;
  }
  applyLaptop();
}

void Machine::applyLaptop() {
  if (!laptop.enabled) return;
  const double load = laptopLoadWatts();
  const double batteryW = (laptop.acAttached ? laptop.chargerWatts : 0.0) - load;
  const double currentMA = batteryW / laptop.batteryVolts * 1000.0;
  battery.insert_or_assign("Voltage", Value(milli(laptop.batteryVolts)));
  battery.insert_or_assign("InstantAmperage", Value(static_cast<int64_t>(std::llround(currentMA))));
  battery.insert_or_assign("Amperage", Value(static_cast<int64_t>(std::llround(currentMA))));
  battery.insert_or_assign("AppleRawCurrentCapacity",
                           Value(static_cast<int64_t>(std::llround(laptop.remainingMAh))));

  const int64_t pct = std::llround(laptop.remainingMAh * 100.0 / laptop.fullMAh);
  int64_t toEmpty = -1;
  if (laptop.acAttached) {
    toEmpty = 0;
  } else if (currentMA < -1.0) {
    toEmpty = static_cast<int64_t>(laptop.remainingMAh / -currentMA * 60.0);
  }
  int64_t toFull = -1;
  if (currentMA > 1.0) {
    toFull = static_cast<int64_t>((laptop.fullMAh - laptop.remainingMAh) / currentMA * 60.0);
  }
  Value::Dict source;
  if (powerSources && !powerSources->empty() && (*powerSources)[0] && (*powerSources)[0]->asDict()) {
    source = *(*powerSources)[0]->asDict();
  }
  source.insert_or_assign("Current Capacity", Value(pct));
  source.insert_or_assign("Max Capacity", Value(100));
  source.insert_or_assign("Is Charging", Value(currentMA > 0));
  source.insert_or_assign("Time to Empty", Value(toEmpty));
  source.insert_or_assign("Time to Full Charge", Value(toFull));
  source.insert_or_assign("Power Source State",
                          Value(laptop.acAttached ? "AC Power" : "Battery Power"));
  powerSources = std::vector<std::optional<Value>>{Value(std::move(source))};
}

}  // namespace ww::sim
