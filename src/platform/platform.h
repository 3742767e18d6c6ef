// One machine's services, chosen once at start-up. The logic reaches the
// operating system only through these.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/energy_channels.h"
#include "platform/energy_meter.h"
#include "platform/login_items.h"
#include "platform/media_activity.h"
#include "platform/power_source.h"
#include "platform/process_source.h"
#include "platform/settings_store.h"
#include "platform/system_log.h"
#include "platform/workspace.h"

namespace ww {

// Texts that name the running operating system; each backend gives its own.
struct PlatformTexts {
  std::string estimateLabel;  // power report, time-to-empty line
  std::string holdNote;       // power report, the hold reason's explanation
  std::string energyServiceName;
  // Menu time line while the system keeps the battery from charging.
  std::string holdExplanation;
  // How often the gauge's readings come, in the statistics line's hint.
  std::string publishInterval;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::string name() const = 0;
  virtual Clock& clock() = 0;
  virtual PowerSource& power() = 0;
  virtual ProcessSource& processes() = 0;
  virtual Workspace& workspace() = 0;
  virtual DisplayServices& display() = 0;
  virtual LoginItems& loginItems() = 0;
  virtual SystemLog& systemLog() = 0;
  // The SoC's energy counters, opened afresh on each call; nothing when the
  // machine has none that can be read.
  virtual std::unique_ptr<EnergyChannels> openEnergyChannels() = 0;
  // What the energy figures (the energy counters' channels and the
  // per-process energy) come from here.
  virtual EnergyMeterInfo energyMeter() {
    return {EnergyMeterKind::kCounters, texts().energyServiceName, std::nullopt};
  }
  // The model that estimates from CPU time use from now on, where they are
  // the meter; every thread's later readings see it.
  virtual void useCpuPowerModel(const CpuPowerModel& model) { (void)model; }
  // The settings suite of that name; nothing when it cannot be opened.
  virtual std::unique_ptr<SettingsStore> openSettingsSuite(const std::string& suite) = 0;
  // The fallback store; always available.
  virtual std::unique_ptr<SettingsStore> standardSettings() = 0;
  virtual PlatformTexts texts() const = 0;
  // Short names of this system's own processes that must never be slowed,
  // beyond the built-in list.
  virtual std::vector<std::string> extraProtectedNames() const = 0;
  // What is playing, capturing or showing now.
  virtual MediaActivity& media() {
    static NoMediaActivity none;
    return none;
  }
  // Display names of the call, conferencing, music, video and streaming
  // applications that are never slowed on this system.
  virtual std::vector<std::string> realtimeKeepNames() const { return {}; }
};

}  // namespace ww
