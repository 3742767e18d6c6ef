#include "platform/sim/sim_machine.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

// The part of its demand each process is given now, by position: its band
// share (unless `band` is false: as if nobody were in the band), and all of
// them scaled down alike when together they ask for more than the machine's
// CPUs.
std::vector<double> keptShares(const Machine& m, bool band = true) {
  std::vector<double> keep = band ? bandShares(m) : std::vector<double>(m.processes.size(), 1.0);
  if (!m.laptop.enabled || !m.laptop.cpus) return keep;
  double total = 0;
  for (size_t i = 0; i < m.processes.size(); ++i) {
    total += cpuDemand(m.laptop, m.processes[i]) * keep[i];
  }
  const double limit = std::max(0.0, *m.laptop.cpus);
  if (total > limit) {
    for (double& k : keep) k *= limit / total;
  }
  return keep;
}

// Power of each process now, by position, with its kept share applied.
std::vector<double> effectiveWatts(const Machine& m, const std::vector<double>& keep) {
  std::vector<double> w(m.processes.size(), 0.0);
  for (size_t i = 0; i < m.processes.size(); ++i) {
    const Process& p = m.processes[i];
    w[i] = p.watts ? std::max(0.0, *p.watts) * keep[i] : 0.0;
  }
  return w;
}

struct Split {
  double efficiency = 0;
  double performance = 0;
};

// CPU power by cluster: background work runs on the efficiency cores, a
// little of the rest too.
Split cpuSplit(const Machine& m, const std::vector<double>& watts) {
  Split s;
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

// Joules one mAh of the battery holds.
double joulesPerMAh(const Laptop& l) { return 3.6 * l.batteryVolts; }

bool batteryFull(const Laptop& l) {
  return joulesPerMAh(l) <= 0 || l.remainingMAh >= l.fullMAh;
}

bool batteryEmpty(const Laptop& l) { return joulesPerMAh(l) <= 0 || l.remainingMAh <= 0; }

// What the charger delivers into a laptop drawing `load`: all it has, but
// no more than the load and what the battery takes.
double chargerInput(const Laptop& l, bool full, double load) {
  if (!l.acAttached) return 0;
  const double charger = std::max(0.0, l.chargerWatts);
  if (full) return std::clamp(load, 0.0, charger);
  if (l.maxChargeWatts) return std::clamp(load + std::max(0.0, *l.maxChargeWatts), 0.0, charger);
  return charger;
}

// The battery's flow now: positive into it. An empty battery gives nothing.
double batteryWatts(const Laptop& l, double load) {
  const double flow = chargerInput(l, batteryFull(l), load) - load;
  return flow < 0 && batteryEmpty(l) ? 0.0 : flow;
}

Value telemetry(const Laptop& l, const PendingTelemetry& t) {
  const bool volts = t.attached && l.chargerVolts > 0;
  return Value::dict(
             {{"SystemLoad", Value(milli(t.loadWatts))},
              {"BatteryPower", Value(milli(t.batteryWatts))},
              {"SystemPowerIn", Value(milli(t.inputWatts))},
              {"SystemVoltageIn", Value(volts ? milli(l.chargerVolts) : 0)},
              {"SystemCurrentIn", Value(volts ? milli(t.inputWatts / l.chargerVolts) : 0)},
              {"SystemLoadAccumulatorCount", Value(l.seq)}});
}

}  // namespace

std::vector<double> bandShares(const Machine& m) {
  const size_t n = m.processes.size();
  std::vector<double> share(n, 1.0);
  if (!m.laptop.enabled || m.bandWithoutBudget) return share;

  if (std::none_of(m.processes.begin(), m.processes.end(),
                   [](const Process& p) { return p.background; })) {
    return share;
  }

  // Positions by pid, the first of a pid listed twice; a sorted list is
  // cheaper here than a hash map, and this runs at every step of time.
  std::vector<std::pair<int32_t, size_t>> index;
  index.reserve(n);
  for (size_t i = 0; i < n; ++i) index.emplace_back(m.processes[i].pid, i);
  std::stable_sort(index.begin(), index.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto positionOf = [&](int32_t pid) -> std::optional<size_t> {
    const auto it = std::lower_bound(index.begin(), index.end(), pid,
                                     [](const auto& e, int32_t v) { return e.first < v; });
    if (it == index.end() || it->first != pid) return std::nullopt;
    return it->second;
  };
  // Each member's group, named by its topmost ancestor in the band. Where
  // the parents run in a loop (only a test's machine can have one), the loop
  // is one group, named by its first process in the listing.
  std::vector<size_t> group(n, n);
  std::vector<double> demand(n, 0.0);  // by the group's position
  std::vector<double> quota(n, 0.0);   // by the group's position; 0: the budget
  std::vector<size_t> path;
  for (size_t i = 0; i < n; ++i) {
    if (!m.processes[i].background) continue;
    path.assign(1, i);
    size_t top = i;
    while (true) {
      const std::optional<size_t> parent = positionOf(m.processes[path.back()].ppid);
      if (!parent || !m.processes[*parent].background) {
        top = path.back();
        break;
      }
      const auto seen = std::find(path.begin(), path.end(), *parent);
      if (seen != path.end()) {
        top = *std::min_element(seen, path.end());
        break;
      }
      path.push_back(*parent);
    }
    group[i] = top;
    demand[top] += cpuDemand(m.laptop, m.processes[i]);
    if (m.processes[i].bandQuota) quota[top] += std::max(0.0, *m.processes[i].bandQuota);
  }
  const double fixedBudget = m.bandBudgetPercent() / 100.0;
  for (size_t i = 0; i < n; ++i) {
    if (group[i] == n) continue;
    const double total = demand[group[i]];
    const double budget = quota[group[i]] > 0 ? quota[group[i]] : fixedBudget;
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

bool Machine::reusePid(int32_t pid, Process next) {
  Process* old = process(pid);
  if (old == nullptr) return false;
  next.pid = pid;
  next.started = std::max(next.started, old->started + 1);
  next.background = false;
  next.bandQuota.reset();
  *old = std::move(next);
  return true;
}

double Machine::laptopLoadWatts(bool band) const {
  const Split s = cpuSplit(*this, effectiveWatts(*this, keptShares(*this, band)));
  return s.efficiency + s.performance + laptop.gpuWatts + laptop.baseWatts +
         laptop.panelSpanWatts * std::clamp(static_cast<double>(brightness), 0.0, 1.0);
}

double Machine::laptopChargerWatts() const {
  return chargerInput(laptop, batteryFull(laptop), laptopLoadWatts());
}

std::vector<double> Machine::deliveredCpus() const {
  std::vector<double> cpus = keptShares(*this);
  for (size_t i = 0; i < processes.size(); ++i) cpus[i] *= cpuDemand(laptop, processes[i]);
  return cpus;
}

void Machine::plugCharger(bool plugged) {
  if (plugged) {
    if (laptop.pluggedAdapter) adapter = std::exchange(laptop.pluggedAdapter, std::nullopt);
  } else if (adapter) {
    laptop.pluggedAdapter = std::exchange(adapter, std::nullopt);
  }
  laptop.acAttached = plugged;
  applyLaptop();
}

void Machine::publishReading() {
  PendingTelemetry t;
  t.loadWatts = laptopLoadWatts();
  t.inputWatts = laptopChargerWatts();
  t.batteryWatts = t.inputWatts - t.loadWatts;
  t.attached = laptop.acAttached;
  ++laptop.seq;
  battery.insert_or_assign("PowerTelemetryData", telemetry(laptop, t));
}

void Machine::runCounters(Duration d) {
  const double dt = seconds(d);
  const std::vector<double> keep = keptShares(*this);
  const std::vector<double> watts = effectiveWatts(*this, keep);
  for (size_t i = 0; i < processes.size(); ++i) {
    Process& p = processes[i];
    p.usedNj += watts[i] * dt * 1e9;
    if (laptop.enabled) {
      const double demand = cpuDemand(laptop, p);
      p.cpuSeconds += demand * keep[i] * dt;
      p.demandedCpuSeconds += demand * dt;
    }
  }

  const Split split = cpuSplit(*this, watts);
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
}

// The battery and the charger over `d` at the load in force: piece by
// piece, as the battery fills (then it takes nothing more) or empties (then
// the shortfall goes unserved).
void Machine::runBattery(Duration d) {
  Laptop& l = laptop;
  const double load = laptopLoadWatts();
  const double perMAh = joulesPerMAh(l);
  if (perMAh > 0) l.remainingMAh = std::clamp(l.remainingMAh, 0.0, std::max(0.0, l.fullMAh));
  double left = seconds(d);
  // Each piece ends where the battery becomes full or empty, which it does
  // at most once each, so three pieces suffice.
  for (int piece = 0; piece < 3 && left > 0; ++piece) {
    const bool full = batteryFull(l);
    const bool empty = batteryEmpty(l);
    const double in = chargerInput(l, full, load);
    const double flow = in - load;
    double span = left;
    std::optional<double> endsAt;  // remainingMAh at the end of a shortened piece
    if (flow > 0 && !full && (l.fullMAh - l.remainingMAh) * perMAh < flow * span) {
      span = (l.fullMAh - l.remainingMAh) * perMAh / flow;
      endsAt = l.fullMAh;
    } else if (flow < 0 && !empty && l.remainingMAh * perMAh < -flow * span) {
      span = l.remainingMAh * perMAh / -flow;
      endsAt = 0.0;
    }
    const double stored = flow < 0 && empty ? 0.0 : flow;
    const double unserved = stored - flow;
    l.energy.loadJ += load * span;
    l.energy.chargerJ += in * span;
    l.energy.batteryJ += stored * span;
    l.energy.unservedJ += unserved * span;
    l.loadJoules += load * span;
    l.inputJoules += in * span;
    l.unservedJoules += unserved * span;
    if (endsAt) {
      l.remainingMAh = *endsAt;
    } else if (perMAh > 0) {
      l.remainingMAh = std::clamp(l.remainingMAh + stored * span / perMAh, 0.0, l.fullMAh);
    }
    l.attachedInWindow = l.attachedInWindow || l.acAttached;
    left -= span;
  }
}

void Machine::closeWindow() {
  Laptop& l = laptop;
  const double span = seconds(l.sincePublish);
  if (span <= 0) return;
  PendingTelemetry t;
  t.due = now + std::max(Duration::zero(), l.publishDelay);
  t.loadWatts = l.loadJoules / span;
  t.inputWatts = l.inputJoules / span;
  t.batteryWatts = t.inputWatts - t.loadWatts + l.unservedJoules / span;
  t.attached = l.attachedInWindow;
  l.pending.push_back(t);
  l.sincePublish = Duration::zero();
  l.loadJoules = 0;
  l.inputJoules = 0;
  l.unservedJoules = 0;
  l.attachedInWindow = false;
}

void Machine::publishDue() {
  Laptop& l = laptop;
  while (!l.pending.empty() && l.pending.front().due <= now) {
    ++l.seq;
    battery.insert_or_assign("PowerTelemetryData", telemetry(l, l.pending.front()));
    l.pending.erase(l.pending.begin());
  }
}

void Machine::advance(Duration d) {
  if (d <= Duration::zero()) return;
  if (!laptop.enabled) {
    runCounters(d);
    now += d;
    return;
  }
  Laptop& l = laptop;
  const bool windows = l.publishEvery > Duration::zero();
  Duration left = d;
  while (true) {
    if (windows && l.sincePublish >= l.publishEvery) closeWindow();
    publishDue();
    if (left <= Duration::zero()) break;
    // The next piece ends at the window's close or the next publication.
    Duration step = left;
    if (windows) step = std::min(step, l.publishEvery - l.sincePublish);
    if (!l.pending.empty()) step = std::min(step, l.pending.front().due - now);
    runCounters(step);
    runBattery(step);
    now += step;
    l.sincePublish += step;
    left -= step;
  }
  // Without a window length the gauge publishes once each advance.
  if (!windows) {
    closeWindow();
    publishDue();
  }
  applyLaptop();
}

void Machine::applyLaptop() {
  if (!laptop.enabled) return;
  const double load = laptopLoadWatts();
  const double batteryW = batteryWatts(laptop, load);
  const double currentMA = batteryW / laptop.batteryVolts * 1000.0;
  battery.insert_or_assign("Voltage", Value(milli(laptop.batteryVolts)));
  battery.insert_or_assign("InstantAmperage", Value(static_cast<int64_t>(std::llround(currentMA))));
  battery.insert_or_assign("Amperage", Value(static_cast<int64_t>(std::llround(currentMA))));
  battery.insert_or_assign("AppleRawCurrentCapacity",
                           Value(static_cast<int64_t>(std::llround(laptop.remainingMAh))));

  const int64_t pct = std::llround(laptop.remainingMAh * 100.0 / laptop.fullMAh);
  int64_t toEmpty = -1;
  if (laptop.acAttached || batteryEmpty(laptop)) {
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
