/*
 * Turns a scenario into a simulated machine at time zero and later moves its CPU demands along.
 * buildWorld fills in the machine's processes, applications, battery and charger, and returns a
 * world that records where each scenario process sits in the machine's list. applyDemand uses
 * those positions to set demand and power for a given time, so a world fits only the machine it
 * was built with, and that list must keep its order.
 */
#include "sim/scenario_machine.h"

#include <algorithm>
#include <map>

namespace ww::simtool {
namespace {

sim::Process process(int32_t pid, int32_t ppid, uint32_t uid, std::string name,
                     std::optional<std::string> exe) {
  sim::Process p;
  p.pid = pid;
  p.ppid = ppid;
  p.uid = uid;
  p.name = std::move(name);
  p.exePath = std::move(exe);
  // Derived from the pid, the start time is the same on every run and differs between pids: pid 42
  // gets 1000042.
  p.started = 1000000 + static_cast<uint64_t>(pid);
  return p;
}

std::optional<std::string> directoryOf(const std::optional<std::string>& exe) {
  if (!exe) return std::nullopt;
  const size_t slash = exe->rfind('/');
  // A bare name and a file directly under the root both give "/", while "/usr/bin/foo" gives
  // "/usr/bin".
  if (slash == std::string::npos || slash == 0) return std::string("/");
  return exe->substr(0, slash);
}

}  // namespace

std::optional<int32_t> appPid(const Scenario& scenario, const std::string& app) {
  for (const ScenarioProcess& p : scenario.processes) {
    if (p.app && *p.app == app) return p.pid;
  }
  return std::nullopt;
}

ScenarioWorld buildWorld(const Scenario& s, sim::Machine& m) {
  m = sim::Machine{};
  ScenarioWorld world;
  const int64_t duration = toNanos(s.durationS);

  int32_t highest = 1;
  for (const ScenarioProcess& p : s.processes) highest = std::max(highest, p.pid);
  m.uid = kSimUser;
  // One past the highest pid, so the program's own process cannot collide with a scenario one.
  m.ownPid = highest + 1;

  m.processes.push_back(process(1, 0, 0, "systemd", "/usr/lib/systemd/systemd"));
  std::map<int32_t, const ScenarioProcess*> byPid;
  for (const ScenarioProcess& p : s.processes) byPid.emplace(p.pid, &p);
  for (const ScenarioProcess& p : s.processes) {
    // The index is the list's size before this process is appended below; systemd already holds 0,
    // so the first scenario process gets 1.
    ScenarioProcessState state{m.processes.size(), p.pid, p.name,
                               DemandTrack(p.demand, duration), std::nullopt};
    // The nearest application up the tree; the walk stops at a loop.
    const ScenarioProcess* at = &p;
    // A chain without a loop has no more members than the scenario has processes, so a walk that
    // outlasts this limit must be circling.
    for (size_t hops = 0; at != nullptr && hops <= s.processes.size(); ++hops) {
      if (at->app) {
        state.appPid = at->pid;
        break;
      }
      const auto parent = byPid.find(at->ppid);
      at = parent == byPid.end() ? nullptr : parent->second;
    }
    world.processes.push_back(std::move(state));
    m.processes.push_back(process(p.pid, p.ppid, p.uid, p.name, p.exe));
    if (p.app) {
      m.apps.push_back(RunningApp{p.pid, *p.app, kRegular, directoryOf(p.exe)});
    }
  }
  sim::Process own = process(m.ownPid, 1, kSimUser, "wattwarden", "/usr/bin/wattwarden");
  own.watts = 0.02;
  m.processes.push_back(std::move(own));
  m.apps.push_back(RunningApp{m.ownPid, "WattWarden", kAccessory, "/usr/bin"});
  if (s.front) m.frontPid = appPid(s, *s.front);

  m.channels = {
      {"EACC_CPU", "mJ", 0, 900, sim::ChannelRole::kEfficiencyCpu},
      {"PACC0_CPU", "mJ", 0, 4000, sim::ChannelRole::kPerformanceCpu},
      {"GPU Energy", "nJ", 0, 700000, sim::ChannelRole::kGpu},
  };
  m.brightness = static_cast<float>(s.laptop.brightness);

  m.battery = {{"ChargerData", Value::dict({{"NotChargingReason", Value(0)}})}};
  m.powerSources = std::vector<std::optional<Value>>{Value::dict({{"LPM Active", Value(0)}})};
  m.adapter = Value::dict(
      {{"Watts", Value(static_cast<int64_t>(s.charger.ratingWatts))},
       {"Description", Value("usb-c charger")}});

  sim::Laptop& l = m.laptop;
  l.enabled = true;
  l.gpuWatts = s.laptop.gpuWatts;
  l.baseWatts = s.laptop.baseWatts;
  l.panelSpanWatts = s.laptop.panelSpanWatts;
  l.acAttached = true;
  l.chargerWatts = s.charger.ratingWatts * s.charger.efficiency;
  l.chargerVolts = s.charger.volts;
  l.batteryVolts = s.laptop.batteryVolts;
  // Wh over V gives Ah, and 1000 makes that mAh: 57 Wh at 11.4 V is 5000 mAh, and a battery at 80
  // percent then holds 4000.
  l.fullMAh = s.laptop.batteryWh / s.laptop.batteryVolts * 1000.0;
  l.remainingMAh = l.fullMAh * std::clamp(s.laptop.batteryPercent, 0.0, 100.0) / 100.0;
  l.wattsPerCpu = s.laptop.wattsPerCpu;
  l.cpus = s.laptop.cpus;
  l.maxChargeWatts = s.laptop.maxChargeWatts;
  l.publishEvery = std::chrono::nanoseconds(std::max<int64_t>(1, toNanos(s.laptop.gaugeIntervalS)));
  l.publishDelay = std::chrono::nanoseconds(toNanos(s.laptop.gaugeDelayS));

  // Must follow the wattsPerCpu assignment above, because each process's power is its demand times
  // that figure.
  applyDemand(world, m, 0);
  if (!s.charger.plugged) m.plugCharger(false);
  m.applyLaptop();

  // A first publication, as the gauge had one before the program started.
  m.publishReading();
  return world;
}

bool applyDemand(const ScenarioWorld& world, sim::Machine& m, int64_t t) {
  bool changed = false;
  for (const ScenarioProcessState& p : world.processes) {
    sim::Process& proc = m.processes[p.index];
    const double cpus = p.demand.at(t);
    // An unchanged demand keeps its old power too, so a change to wattsPerCpu alone does not reach
    // proc.watts here.
    if (proc.cpuDemand == cpus) continue;
    proc.cpuDemand = cpus;
    proc.watts = cpus * m.laptop.wattsPerCpu;
    changed = true;
  }
  return changed;
}

}  // namespace ww::simtool
