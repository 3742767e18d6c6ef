// The platform interfaces served from a simulated machine.
#pragma once

#include <memory>

#include "platform/dictionary/energy_report.h"
#include "platform/dictionary/system_texts.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"

namespace ww::sim {

class SimPlatform : public Platform {
 public:
  explicit SimPlatform(Machine machine);
  ~SimPlatform() override;

  Machine& machine() { return *machine_; }

  std::string name() const override { return "sim"; }
  Clock& clock() override;
  PowerSource& power() override;
  ProcessSource& processes() override;
  Workspace& workspace() override;
  // The machine's `media` list, as a test sets it.
  MediaActivity& media() override;
  // The names the system was first written with.
  std::vector<std::string> realtimeKeepNames() const override;
  DisplayServices& display() override;
  LoginItems& loginItems() override;
  SystemLog& systemLog() override;
  // The machine's channels in the energy-report library's shape, as a
  // backend of that system would open it; nothing without the library.
  std::unique_ptr<dict::EnergyReport> openEnergyReport();
  // The same library read as counters.
  std::unique_ptr<EnergyChannels> openEnergyChannels() override;
  // The machine's own counters, while it has the library and channels.
  EnergyMeterInfo energyMeter() override;
  // Kept in the machine (cpuModel) for tests to read.
  void useCpuPowerModel(const CpuPowerModel& model) override;
  std::unique_ptr<SettingsStore> openSettingsSuite(const std::string& suite) override;
  std::unique_ptr<SettingsStore> standardSettings() override;
  PlatformTexts texts() const override { return dict::firstSystemTexts(); }
  std::vector<std::string> extraProtectedNames() const override { return {}; }

 private:
  struct Services;
  std::shared_ptr<Machine> machine_;
  std::unique_ptr<Services> services_;
};

}  // namespace ww::sim
