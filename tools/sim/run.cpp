#include "sim/run.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "app/warden.h"
#include "governor/duty_cycle.h"
#include "governor/live_load.h"
#include "host/headless_host.h"
#include "platform/sim/sim_platform.h"
#include "procs/process_table.h"
#include "sim/scenario_machine.h"
#include "startup/globals.h"

namespace ww::simtool {
namespace {

int64_t nanos(TimePoint t) { return t.time_since_epoch().count(); }

Globals startUpFor(Platform& platform, Mode mode) {
  storeModeSettings(platform, mode);
  return startUp(platform);
}

bool matchCharger(Mode mode) { return mode == Mode::kMatch || mode == Mode::kMatchQuota; }

// Everything one run holds; the host's wait drives it.
class Runner {
 public:
  Runner(const Scenario& scenario, const RunOptions& options)
      : scenario_(scenario),
        options_(options),
        platform_(buildWorldMachine(scenario)),
        globals_(startUpFor(platform_, options.mode)),
        warden_(platform_, globals_),
        host_(platform_.clock(),
              [this](TimePoint deadline, std::span<const int>) { return wait(deadline); }),
        durationNs_(toNanos(scenario.durationS)) {
    for (const ScenarioProcess& p : scenario.processes) {
      if (p.app) appNames_.emplace(p.pid, *p.app);
    }
    result_.rowS = static_cast<double>(options.rowNs) / 1e9;
    for (const ScenarioProcessState& p : world_.processes) {
      result_.processColumns.push_back(std::to_string(p.pid) + ":" + p.name);
    }
    lastCpuS_.assign(world_.processes.size(), 0.0);
  }

  std::optional<RunResult> run(std::string& error) {
    warden_.setTaskQueues(&host_);
    if (options_.historyPath) {
      RecorderOptions history;
      history.path = *options_.historyPath;
      warden_.startHistory(history);
    }
    std::vector<std::string> args;
    if (options_.mode == Mode::kEco) args.emplace_back("--eco");
    if (matchCharger(options_.mode)) args.emplace_back("--match");
    applyChanges(0);  // what the scenario does at time zero
    followBandAll();
    const auto start = std::chrono::steady_clock::now();
    if (!host_.run(warden_, args, error)) return std::nullopt;
    result_.realS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result_.virtualS = static_cast<double>(nanos(platform_.clock().now())) / 1e9;
    if (globals_.store) {
      if (const auto v = globals_.store->object(kMatchActuatorKey); v && v->asString()) {
        result_.matchActuatorSetting = *v->asString();
      }
    }
    return std::move(result_);
  }

 private:
  // The world is built once; the machine goes to the platform, the rest stays.
  sim::Machine buildWorldMachine(const Scenario& scenario) {
    sim::Machine m;
    world_ = buildWorld(scenario, m);
    return m;
  }
  sim::Machine& machine() { return platform_.machine(); }

  // One wake-up of the loop: records the row that ends now (the timers due
  // now have run), then moves time on to the deadline or the end of the
  // scenario, piece by piece.
  unsigned wait(TimePoint deadline) {
    int64_t now = nanos(platform_.clock().now());
    if (now % options_.rowNs == 0 && now > lastRowNs_) record(now);
    const int64_t target = std::min(nanos(deadline), durationNs_);
    while (now < target) {
      const int64_t next = std::min({target, (now / options_.rowNs + 1) * options_.rowNs,
                                     nextChange(now)});
      moveTo(now, next);
      now = next;
      applyChanges(now);
      if (now < target && now % options_.rowNs == 0) record(now);
    }
    if (now >= durationNs_) {
      if (now > lastRowNs_) record(now);
      host_.terminate();
    }
    return 0;
  }

  int64_t nextChange(int64_t now) const {
    int64_t next = kNever;
    for (const ScenarioProcessState& p : world_.processes) {
      next = std::min(next, p.demand.nextChange(now));
    }
    if (nextEvent_ < scenario_.events.size()) {
      next = std::min(next, std::max(now + 1, toNanos(scenario_.events[nextEvent_].at)));
    }
    return next;
  }

  // Moves the machine on; nothing the scenario describes changes on the way.
  void moveTo(int64_t from, int64_t to) {
    const sim::Machine& m = machine();
    const double dt = static_cast<double>(to - from) / 1e9;
    rowDemandJ_ += m.laptopLoadWatts(false) * dt;
    rowFrontDemandJ_ += frontOnlyWatts() * dt;
    std::vector<double>& cpuBefore = cpuBefore_;
    std::vector<double>& demandBefore = demandBefore_;
    cpuBefore.resize(world_.processes.size());
    demandBefore.resize(world_.processes.size());
    for (size_t i = 0; i < world_.processes.size(); ++i) {
      cpuBefore[i] = m.processes[world_.processes[i].index].cpuSeconds;
      demandBefore[i] = m.processes[world_.processes[i].index].demandedCpuSeconds;
    }
    platform_.clock().sleepFor(std::chrono::nanoseconds(to - from));
    const std::optional<int32_t> front = machine().frontPid;
    for (size_t i = 0; i < world_.processes.size(); ++i) {
      const ScenarioProcessState& p = world_.processes[i];
      if (p.appPid && front && *p.appPid == *front) continue;
      const sim::Process& proc = machine().processes[p.index];
      rowBackgroundDemand_ += proc.demandedCpuSeconds - demandBefore[i];
      rowBackgroundDelivered_ += proc.cpuSeconds - cpuBefore[i];
    }
  }

  // Everything outside the CPU, and the CPU of every process Match Charger
  // leaves alone for the front application (the application itself and
  // what lies in its directory) or that the scenario does not describe.
  double frontOnlyWatts() {
    const sim::Machine& m = machine();
    double w = m.laptop.baseWatts + m.laptop.gpuWatts +
               m.laptop.panelSpanWatts * std::clamp(static_cast<double>(m.brightness), 0.0, 1.0);
    const std::vector<bool>& counted = frontOnly(m.frontPid);
    for (size_t i = 0; i < m.processes.size(); ++i) {
      if (counted[i] && m.processes[i].watts) w += std::max(0.0, *m.processes[i].watts);
    }
    return w;
  }

  // For each of the machine's processes, whether it counts in the front
  // application's own load; worked out once per front application.
  const std::vector<bool>& frontOnly(std::optional<int32_t> front) {
    const int32_t key = front.value_or(0);
    if (const auto it = frontOnly_.find(key); it != frontOnly_.end()) return it->second;
    std::optional<std::string> dir;
    for (const ScenarioProcess& p : scenario_.processes) {
      if (front && p.pid == *front && p.exe) dir = p.exe->substr(0, p.exe->rfind('/') + 1);
    }
    std::vector<bool> counted(machine().processes.size(), true);
    for (size_t i = 0; i < world_.processes.size(); ++i) {
      const ScenarioProcess& p = scenario_.processes[i];
      const bool alone = (front && p.pid == *front) || (dir && p.exe && p.exe->rfind(*dir, 0) == 0);
      counted[world_.processes[i].index] = alone;
    }
    return frontOnly_.emplace(key, std::move(counted)).first->second;
  }

  void applyChanges(int64_t now) {
    bool changed = applyDemand(world_, machine(), now);
    bool frontMoved = false;
    while (nextEvent_ < scenario_.events.size() &&
           toNanos(scenario_.events[nextEvent_].at) <= now) {
      const ScenarioEvent& e = scenario_.events[nextEvent_++];
      changed = true;
      if (e.front) {
        machine().frontPid = appPid(scenario_, *e.front);
        frontMoved = true;
      }
      if (e.plugged) machine().plugCharger(*e.plugged);
      if (e.brightness) machine().brightness = static_cast<float>(*e.brightness);
      if (e.mode) switchMode(*e.mode);
    }
    // The battery's readings follow a change at once.
    if (changed) machine().applyLaptop();
    if (frontMoved) followBandAll();
  }

  // The menu's switches, as the user picks them: each is picked only when it
  // changes something.
  void switchMode(const std::string& mode) {
    const bool eco = mode == "eco";
    const bool match = mode == "match";
    if (eco != warden_.eco && (eco || !match)) warden_.toggleEco();
    if (match != warden_.matchCharger) warden_.toggleMatch();
  }

  // The baseline: every user process outside the front application in the
  // band, the front application's out of it.
  void followBandAll() {
    if (options_.mode != Mode::kBandAll) return;
    const std::optional<int32_t> front = machine().frontPid;
    for (const ScenarioProcessState& p : world_.processes) {
      const bool inFront = p.appPid && front && *p.appPid == *front;
      if (machine().processes[p.index].uid != kSimUser) continue;
      setBackground(platform_.processes(), p.pid, !inFront);
    }
  }

  void record(int64_t now) {
    const sim::Machine& m = machine();
    const double dt = static_cast<double>(now - lastRowNs_) / 1e9;
    const sim::EnergyTotals& e = m.laptop.energy;
    Sample s;
    s.t = static_cast<double>(now) / 1e9;
    s.loadW = (e.loadJ - lastEnergy_.loadJ) / dt;
    s.chargerW = (e.chargerJ - lastEnergy_.chargerJ) / dt;
    s.batteryW = (e.batteryJ - lastEnergy_.batteryJ) / dt;
    s.demandW = rowDemandJ_ / dt;
    s.frontDemandW = rowFrontDemandJ_ / dt;
    s.availableW = m.laptop.acAttached ? m.laptop.chargerWatts : 0.0;
    s.socPercent = m.laptop.remainingMAh * 100.0 / m.laptop.fullMAh;
    if (warden_.lastPower && warden_.lastPower->tel) s.measuredW = warden_.lastPower->systemLoadW;
    s.liveW = controlLoad(warden_.live);
    const std::optional<Power>& power = warden_.lastPower;
    if (warden_.matchCharger && power && power->acAttached && power->adapter) {
      s.capW = dutyCap(warden_.dutyState, power->adapter->ratedW);
    }
    s.duty = warden_.dutyState.duty;
    s.count = warden_.dutyState.dutyCount;
    for (size_t i = 0; i < m.processes.size(); ++i) {
      if (m.processes[i].background) s.throttled.push_back(m.processes[i].pid);
    }
    std::sort(s.throttled.begin(), s.throttled.end());
    if (m.frontPid) {
      if (const auto it = appNames_.find(*m.frontPid); it != appNames_.end()) s.front = it->second;
    }
    s.cpus.reserve(world_.processes.size());
    for (size_t i = 0; i < world_.processes.size(); ++i) {
      const sim::Process& p = m.processes[world_.processes[i].index];
      s.cpus.push_back((p.cpuSeconds - lastCpuS_[i]) / dt);
      lastCpuS_[i] = p.cpuSeconds;
    }
    s.backgroundDemandCpuS = rowBackgroundDemand_;
    s.backgroundDeliveredCpuS = rowBackgroundDelivered_;
    result_.samples.push_back(std::move(s));

    lastEnergy_ = e;
    lastRowNs_ = now;
    rowDemandJ_ = 0;
    rowFrontDemandJ_ = 0;
    rowBackgroundDemand_ = 0;
    rowBackgroundDelivered_ = 0;
  }

  const Scenario& scenario_;
  RunOptions options_;
  ScenarioWorld world_;
  sim::SimPlatform platform_;
  Globals globals_;
  Warden warden_;
  host::HeadlessHost host_;
  int64_t durationNs_;
  size_t nextEvent_ = 0;
  std::map<int32_t, std::string> appNames_;

  RunResult result_;
  int64_t lastRowNs_ = 0;
  sim::EnergyTotals lastEnergy_;
  double rowDemandJ_ = 0;
  double rowFrontDemandJ_ = 0;
  double rowBackgroundDemand_ = 0;
  double rowBackgroundDelivered_ = 0;
  std::vector<double> lastCpuS_;
  std::vector<double> cpuBefore_;     // scratch of moveTo
  std::vector<double> demandBefore_;
  std::map<int32_t, std::vector<bool>> frontOnly_;  // by the front's pid (0: none)
};

}  // namespace

std::optional<Mode> parseMode(std::string_view text) {
  if (text == "off") return Mode::kOff;
  if (text == "eco") return Mode::kEco;
  if (text == "match") return Mode::kMatch;
  if (text == "band-all") return Mode::kBandAll;
  if (text == "match-quota") return Mode::kMatchQuota;
  return std::nullopt;
}

const char* modeName(Mode mode) {
  switch (mode) {
    case Mode::kOff: return "off";
    case Mode::kEco: return "eco";
    case Mode::kMatch: return "match";
    case Mode::kBandAll: return "band-all";
    case Mode::kMatchQuota: return "match-quota";
  }
  return "off";
}

void storeModeSettings(Platform& platform, Mode mode) {
  if (!matchCharger(mode)) return;
  std::unique_ptr<SettingsStore> store = platform.openSettingsSuite(kAppIdentifier);
  if (!store) store = platform.standardSettings();
  if (!store) return;
  store->set(kMatchActuatorKey,
             Value(mode == Mode::kMatchQuota ? kMatchActuatorQuota : kMatchActuatorPhases));
}

std::optional<RunResult> runScenario(const Scenario& scenario, const RunOptions& options,
                                     std::string& error) {
  // The runner is large (the controller and its machine): keep it off the stack.
  auto runner = std::make_unique<Runner>(scenario, options);
  return runner->run(error);
}

}  // namespace ww::simtool
