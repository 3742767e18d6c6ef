#include "platform/sim/sim_platform.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/dictionary/background_state.h"
#include "platform/dictionary/keyed_power.h"

namespace ww::sim {
namespace {

using MachinePtr = std::shared_ptr<Machine>;
using dict::EnergyChannelSet;
using dict::EnergyDelta;
using dict::EnergySubscription;

class SimClock : public Clock {
 public:
  explicit SimClock(MachinePtr m) : m_(std::move(m)) {}
  TimePoint now() const override { return m_->now; }
  void sleepFor(Duration d) override { m_->advance(d); }
  bool isVirtual() const override { return true; }
  // 2026-01-01 at virtual time zero; a day later every 24 virtual hours.
  std::optional<std::string> today() const override {
    using namespace std::chrono;
    const auto day = floor<days>(m_->now.time_since_epoch());
    const year_month_day date{sys_days{2026y / January / 1} + day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return std::string(text);
  }
  // 2026-01-01T00:00:00Z at virtual time zero.
  std::optional<int64_t> wallSeconds() const override {
    using namespace std::chrono;
    return duration_cast<std::chrono::seconds>(sys_days{2026y / January / 1}.time_since_epoch()).count() +
           duration_cast<std::chrono::seconds>(m_->now.time_since_epoch()).count();
  }

 private:
  MachinePtr m_;
};

// The laptop keeps its battery in keyed dictionaries, read through the same
// translation a backend of that shape uses.
class SimBattery : public dict::BatteryService {
 public:
  explicit SimBattery(MachinePtr m) : m_(std::move(m)) {}
  std::optional<Value> property(std::string_view key) override {
    auto it = m_->battery.find(key);
    if (it == m_->battery.end()) return std::nullopt;
    return it->second;
  }

 private:
  MachinePtr m_;
};

class SimKeyedPower : public dict::KeyedPowerSource {
 public:
  explicit SimKeyedPower(MachinePtr m) : m_(std::move(m)) {}
  std::unique_ptr<dict::BatteryService> openBattery() override {
    if (!m_->hasBattery) return nullptr;
    return std::make_unique<SimBattery>(m_);
  }
  std::optional<std::vector<std::optional<Value>>> powerSourceDescriptions() override {
    return m_->powerSources;
  }
  std::optional<Value> adapterDetails() override { return m_->adapter; }

 private:
  MachinePtr m_;
};

class SimPower : public PowerSource {
 public:
  explicit SimPower(MachinePtr m) : keyed_(std::move(m)), typed_(keyed_) {}
  PowerReadings read() override { return typed_.read(); }
  std::optional<BatteryReading> readBattery() override { return typed_.readBattery(); }

 private:
  SimKeyedPower keyed_;
  dict::TypedPowerSource typed_;
};

// The machine answers the first system's background-state call; the
// process source's switch is spoken through it, as that system's backend
// speaks it, and every call is logged with the value it carried.
class SimBackgroundState : public dict::KeyedBackgroundState {
 public:
  explicit SimBackgroundState(MachinePtr m) : m_(std::move(m)) {}

  SysResult setBackgroundState(int32_t which, int32_t pid, int32_t value) override {
    int error = 0;
    Process* p = pid == 0 ? m_->process(m_->ownPid) : m_->process(pid);
    if (which != dict::kBackgroundStateSelector) {
      error = EINVAL;
    } else if (p == nullptr) {
      error = ESRCH;
    } else if (p->refuseWith) {
      error = *p->refuseWith;
    } else if (p->uid != m_->uid && m_->uid != 0) {
      error = EPERM;
    } else {
      p->background = value != dict::kBackgroundStateOff;
      if (!p->background) p->bandQuota.reset();
    }
    m_->backgroundLog.push_back({pid, value, error});
    return {error};
  }

 private:
  MachinePtr m_;
};

class SimProcesses : public ProcessSource {
 public:
  explicit SimProcesses(MachinePtr m) : m_(m), keyed_(std::move(m)) {}

  std::optional<std::vector<int32_t>> listPids() override {
    if (m_->listingFails) return std::nullopt;
    std::vector<int32_t> pids;
    pids.reserve(m_->processes.size());
    for (const auto& p : m_->processes) pids.push_back(p.pid);
    return pids;
  }

  std::optional<ShortInfo> shortInfo(int32_t pid) override {
    const Process* p = m_->process(pid);
    if (p == nullptr || p->unreadable) return std::nullopt;
    // The laptop model's CPU time, in the kernel's 100 ticks a second.
    std::optional<uint64_t> ticks;
    if (m_->laptop.enabled) ticks = static_cast<uint64_t>(std::max(0.0, p->cpuSeconds) * 100.0);
    return ShortInfo{static_cast<uint32_t>(p->ppid), p->uid, p->name.substr(0, 15), ticks,
                     p->started};
  }

  SysResult setInBand(int32_t pid, bool on) override {
    return dict::setInBandByKeyedCall(keyed_, pid, on);
  }

  // The machine has no race between looking and acting: a pid that names
  // a process with another start stamp is refused (and the refusal logged),
  // one that names none is the plain call's ESRCH.
  SysResult setInBandOf(int32_t pid, uint64_t startTicks, bool on) override {
    const Process* p = m_->process(pid);
    if (p != nullptr && p->started != startTicks) {
      m_->backgroundLog.push_back({pid, dict::backgroundStateValue(on), ESRCH});
      return {ESRCH};
    }
    return setInBand(pid, on);
  }

  SysResult setBandQuotaOf(int32_t pid, uint64_t startTicks, double cpus) override {
    const Process* p = m_->process(pid);
    if (p != nullptr && p->started != startTicks) {
      m_->quotaLog.push_back({pid, cpus, false, ESRCH});
      return {ESRCH};
    }
    return setBandQuota(pid, cpus);
  }

  // The budget model takes a group's quota in place of the band's budget.
  SysResult setBandQuota(int32_t pid, double cpus) override {
    int error = 0;
    Process* p = m_->process(pid);
    bool entered = false;
    if (!bandQuotaAvailable()) {
      error = ENOTSUP;
    } else if (p == nullptr) {
      error = ESRCH;
    } else if (p->refuseWith) {
      error = *p->refuseWith;
    } else if (p->uid != m_->uid && m_->uid != 0) {
      error = EPERM;
    } else if (!(cpus > 0)) {
      error = EINVAL;
    } else {
      entered = !p->background;
      p->background = true;
      p->bandQuota = cpus;
    }
    m_->quotaLog.push_back({pid, cpus, entered, error});
    return {error};
  }

  bool bandQuotaAvailable() override { return !m_->bandWithoutBudget; }

  std::optional<EnergyReading> energy(int32_t pid) override {
    const Process* p = m_->process(pid);
    if (p == nullptr || !p->watts) return std::nullopt;
    const uint64_t total = p->baseNj + static_cast<uint64_t>(std::max(0.0, p->usedNj));
    return EnergyReading{total, total / 2, p->started};
  }

  // What the laptop model's processes were given; nothing with the model off.
  std::optional<double> busyCpuSeconds() override {
    if (!m_->laptop.enabled) return std::nullopt;
    double sum = 0;
    for (const Process& p : m_->processes) sum += p.cpuSeconds;
    return sum;
  }

  std::optional<std::string> executablePath(int32_t pid) override {
    const Process* p = m_->process(pid);
    if (p == nullptr) return std::nullopt;
    return p->exePath;
  }

  uint32_t realUid() const override { return m_->uid; }
  int32_t ownPid() const override { return m_->ownPid; }

  void configureBand(const BandSettings& settings) override { m_->band = settings; }

  // The simulated laptop runs its background work on its efficiency cores
  // (sim_machine.cpp, cpuSplit), whatever else the band does.
  BandMechanism bandMechanism() override {
    if (m_->bandWithoutBudget) return {false, *m_->bandWithoutBudget, m_->bandJournalProblem, true};
    return {true,
            "CPU budget " + std::to_string(m_->bandBudgetPercent()) +
                "% of one CPU per application (simulated)",
            std::nullopt, true};
  }

  // Nothing is left over on the simulated machine; the call is recorded.
  size_t releaseLeftovers(bool everything) override {
    m_->leftoverReleases.push_back({everything, m_->backgroundLog.size(), m_->band});
    return 0;
  }

 private:
  MachinePtr m_;
  SimBackgroundState keyed_;
};

class SimWorkspace : public Workspace {
 public:
  explicit SimWorkspace(MachinePtr m) : m_(std::move(m)) {}
  std::optional<RunningApp> frontmost() override {
    if (!m_->frontPid) return std::nullopt;
    for (const auto& a : m_->apps) {
      if (a.pid == *m_->frontPid) return a;
    }
    return std::nullopt;
  }
  std::vector<RunningApp> running() override { return m_->apps; }
  bool isAppExecutable(std::string_view path, const std::vector<RunningApp>&) override {
    return path.find(".app/Contents/MacOS/") != std::string_view::npos;
  }
  std::optional<std::string> notice() override { return m_->workspaceNotice; }
  bool sessionEnded() override { return m_->sessionEnded; }

 private:
  MachinePtr m_;
};

class SimMedia : public MediaActivity {
 public:
  explicit SimMedia(MachinePtr m) : m_(std::move(m)) {}
  std::vector<MediaPid> active() override {
    if (m_->mediaNotice) return {};
    return m_->media;
  }
  std::optional<std::string> notice() override { return m_->mediaNotice; }

 private:
  MachinePtr m_;
};

class SimDisplay : public DisplayServices {
 public:
  explicit SimDisplay(MachinePtr m) : m_(std::move(m)) {}
  std::optional<BrightnessGetter> getter() override {
    if (!m_->brightnessControl) return std::nullopt;
    MachinePtr m = m_;
    return BrightnessGetter([m](uint32_t display) -> std::optional<float> {
      if (display != m->displayId) return std::nullopt;
      return m->brightness;
    });
  }
  std::optional<BrightnessSetter> setter() override {
    if (!m_->brightnessControl) return std::nullopt;
    MachinePtr m = m_;
    return BrightnessSetter([m](uint32_t display, float value) -> int32_t {
      if (display != m->displayId) return -1;
      m->brightness = std::clamp(value, 0.0F, 1.0F);
      return 0;
    });
  }
  uint32_t mainDisplayId() override { return m_->displayId; }

 private:
  MachinePtr m_;
};

class SimLoginItems : public LoginItems {
 public:
  explicit SimLoginItems(MachinePtr m) : m_(std::move(m)) {}
  LoginItemStatus status() override { return m_->loginStatus; }
  std::optional<std::string> registerApp() override {
    if (m_->loginError) return m_->loginError;
    m_->loginStatus = LoginItemStatus::kEnabled;
    return std::nullopt;
  }
  std::optional<std::string> unregisterApp() override {
    if (m_->loginError) return m_->loginError;
    m_->loginStatus = LoginItemStatus::kNotRegistered;
    return std::nullopt;
  }

 private:
  MachinePtr m_;
};

class SimLog : public SystemLog {
 public:
  explicit SimLog(MachinePtr m) : m_(std::move(m)) {}
  void write(std::string_view line) override { m_->logLines.emplace_back(line); }

 private:
  MachinePtr m_;
};

class SimEnergyReport : public dict::EnergyReport {
 public:
  explicit SimEnergyReport(MachinePtr m) : m_(std::move(m)) {}

  std::optional<EnergyChannelSet> copyChannelsInGroup(std::string_view group) override {
    if (group != m_->energyGroup || m_->channels.empty()) return std::nullopt;
    EnergyChannelSet set{std::string(group), {}};
    for (const auto& c : m_->channels) set.channels.push_back({c.name, c.unit});
    return set;
  }
  std::optional<EnergySubscription> createSubscription(
      const EnergyChannelSet& channels, std::optional<EnergyChannelSet>& subscribed) override {
    if (m_->subscriptionFails) return std::nullopt;
    subscribed = channels;
    channels_ = channels;
    return EnergySubscription{1};
  }
  bool createSamples(const EnergySubscription&, const EnergyChannelSet& channels,
                     EnergySample& out) override {
    if (m_->samplesFail) return false;
    out.counters.resize(channels.channels.size());
    for (size_t i = 0; i < channels.channels.size() && i < m_->channels.size(); ++i) {
      const Channel& c = m_->channels[i];
      out.counters[i] = c.base + static_cast<uint64_t>(std::max(0.0, c.used));
    }
    return true;
  }
  bool createSamplesDelta(const EnergySample& a, const EnergySample& b, EnergyDelta& out) override {
    if (m_->deltaFails || a.counters.size() != b.counters.size()) return false;
    out.entries.resize(a.counters.size());
    for (size_t i = 0; i < a.counters.size(); ++i) {
      out.entries[i] = {static_cast<uint32_t>(i),
                        static_cast<int64_t>(b.counters[i] - a.counters[i])};
    }
    return true;
  }
  int64_t simpleGetIntegerValue(const EnergyDelta::Entry& e) override { return e.value; }
  std::optional<std::string_view> channelName(const EnergyDelta::Entry& e) override {
    if (e.channel >= channels_.channels.size() || !channels_.channels[e.channel].name) return std::nullopt;
    return std::string_view(*channels_.channels[e.channel].name);
  }
  std::optional<std::string_view> unitLabel(const EnergyDelta::Entry& e) override {
    if (e.channel >= channels_.channels.size() || !channels_.channels[e.channel].unit) return std::nullopt;
    return std::string_view(*channels_.channels[e.channel].unit);
  }

 private:
  MachinePtr m_;
  EnergyChannelSet channels_;
};

class SimSettings : public SettingsStore {
 public:
  SimSettings(MachinePtr m, bool standard) : m_(std::move(m)), standard_(standard) {}
  std::optional<Value> object(std::string_view key) const override {
    const auto& d = dict();
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    return it->second;
  }
  bool set(std::string_view key, const Value& value) override {
    if (m_->settingsReadOnly || m_->settingsWriteProblem) return false;
    auto& d = standard_ ? m_->standardSettings : m_->settings;
    d.insert_or_assign(std::string(key), value);
    return true;
  }
  std::optional<std::string> writeProblem() const override { return m_->settingsWriteProblem; }

 private:
  const Value::Dict& dict() const { return standard_ ? m_->standardSettings : m_->settings; }
  MachinePtr m_;
  bool standard_;
};

}  // namespace

struct SimPlatform::Services {
  explicit Services(const MachinePtr& m)
      : clock(m), power(m), procs(m), workspace(m), media(m), display(m), login(m), log(m) {}
  SimClock clock;
  SimPower power;
  SimProcesses procs;
  SimWorkspace workspace;
  SimMedia media;
  SimDisplay display;
  SimLoginItems login;
  SimLog log;
};

SimPlatform::SimPlatform(Machine machine)
    : machine_(std::make_shared<Machine>(std::move(machine))),
      services_(std::make_unique<Services>(machine_)) {}
SimPlatform::~SimPlatform() = default;

Clock& SimPlatform::clock() { return services_->clock; }
PowerSource& SimPlatform::power() { return services_->power; }
ProcessSource& SimPlatform::processes() { return services_->procs; }
Workspace& SimPlatform::workspace() { return services_->workspace; }
MediaActivity& SimPlatform::media() { return services_->media; }

std::vector<std::string> SimPlatform::realtimeKeepNames() const {
  return {"zoom.us",          "Microsoft Teams", "FaceTime", "Music",      "Spotify",
          "QuickTime Player", "OBS Studio",      "Discord",  "Slack Call", "Webex"};
}
DisplayServices& SimPlatform::display() { return services_->display; }
LoginItems& SimPlatform::loginItems() { return services_->login; }
SystemLog& SimPlatform::systemLog() { return services_->log; }

std::unique_ptr<dict::EnergyReport> SimPlatform::openEnergyReport() {
  if (!machine_->energyLibrary) return nullptr;
  return std::make_unique<SimEnergyReport>(machine_);
}

std::unique_ptr<EnergyChannels> SimPlatform::openEnergyChannels() {
  return dict::reportedEnergy(openEnergyReport());
}

EnergyMeterInfo SimPlatform::energyMeter() {
  if (!machine_->energyLibrary || machine_->channels.empty()) return {};
  return {EnergyMeterKind::kCounters, texts().energyServiceName, std::nullopt};
}

void SimPlatform::useCpuPowerModel(const CpuPowerModel& model) { machine_->cpuModel = model; }

std::unique_ptr<SettingsStore> SimPlatform::openSettingsSuite(const std::string&) {
  if (machine_->suiteFails) return nullptr;
  return std::make_unique<SimSettings>(machine_, false);
}

std::unique_ptr<SettingsStore> SimPlatform::standardSettings() {
  return std::make_unique<SimSettings>(machine_, true);
}

}  // namespace ww::sim
