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

// CPUs a process keeps busy while running normally.
double cpuDemand(const Laptop& laptop, const Process& p) {
  if (p.cpuDemand) return std::max(0.0, *p.cpuDemand);
  if (!p.watts || laptop.wattsPerCpu <= 0) return 0;
  return std::max(0.0, *p.watts) / laptop.wattsPerCpu;
}

// Power of each process now, by position, with the band's budget applied.
std::vector<double> effectiveWatts(const Machine& m) {
  std::vector<double> w = bandShares(m);
  for (size_t i = 0; i < m.processes.size(); ++i) {
    const Process& p = m.processes[i];
    w[i] = p.watts ? std::max(0.0, *p.watts) * w[i] : 0.0;
  }
  return w;
}

struct Split {
  double efficiency = 0;
  double performance = 0;
};

// CPU power by cluster: background work runs on the efficiency cores, a
// little of the rest too.
Split cpuSplit(const Machine& m) {
  Split s;
  const std::vector<double> watts = effectiveWatts(m);
  for (size_t i = 0; i < m.processes.size(); ++i) {
    if (m.processes[i].background) {
      s.efficiency += watts[i];
    } else {
      s.efficiency += 0.08 * watts[i];
      s.performance += 0.92 * watts[i];
    }
  }
  return s;
}

int64_t milli(double v) { return static_cast<int64_t>(std::llround(v * 1000.0)); }

}  // namespace

std::vector<double> bandShares(const Machine& m) {
  const size_t n = m.processes.size();
  std::vector<double> share(n, 1.0);
  if (!m.laptop.enabled || m.bandWithoutBudget) return share;

  std::unordered_map<int32_t, size_t> index;
  for (size_t i = 0; i < n; ++i) index.try_emplace(m.processes[i].pid, i);
  // Each member's group, named by its topmost ancestor in the band. Where
  // the parents run in a loop (only a test's machine can have one), the loop
  // is one group, named by its first process in the listing.
  std::vector<size_t> group(n, n);
  std::unordered_map<size_t, double> demand;
  std::vector<size_t> path;
  for (size_t i = 0; i < n; ++i) {
    if (!m.processes[i].background) continue;
    path.assign(1, i);
    size_t top = i;
    while (true) {
      const auto parent = index.find(m.processes[path.back()].ppid);
      if (parent == index.end() || !m.processes[parent->second].background) {
        top = path.back();
        break;
      }
      const auto seen = std::find(path.begin(), path.end(), parent->second);
      if (seen != path.end()) {
        top = *std::min_element(seen, path.end());
        break;
      }
      path.push_back(parent->second);
    }
    group[i] = top;
    demand[top] += cpuDemand(m.laptop, m.processes[i]);
  }
  const double budget = m.bandBudgetPercent() / 100.0;
  for (size_t i = 0; i < n; ++i) {
    if (group[i] == n) continue;
    const double total = demand[group[i]];
    share[i] = total > budget ? budget / total : 1.0;
  }
  return share;
}

int Machine::bandBudgetPercent() const {
  return std::clamp(band.value_or(BandSettings{}).cpuBudgetPercent, 1, 100);
}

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

  const std::vector<double> watts = effectiveWatts(*this);
  for (size_t i = 0; i < processes.size(); ++i) processes[i].usedNj += watts[i] * dt * 1e9;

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
