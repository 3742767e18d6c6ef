// Battery, charger and power-source descriptions from /sys/class/power_supply.
// Every call reads the supplies afresh; no descriptor stays open between calls.
#pragma once

#include <string>

#include "platform/linux/power_supply_parse.h"
#include "platform/power_source.h"

namespace ww::lnx {

class SysfsPowerSource : public PowerSource {
 public:
  // `sysRoot` is the directory that stands for /sys (tests point it at fixtures).
  explicit SysfsPowerSource(std::string sysRoot = "/sys");

  // The battery's properties as they were when it was opened: one consistent
  // reading per open, like a fresh handle on the battery.
  std::unique_ptr<BatteryService> openBattery() override;
  std::optional<std::vector<std::optional<Value>>> powerSourceDescriptions() override;
  std::optional<Value> adapterDetails() override;
  // One reading of the tree answering all three.
  std::unique_ptr<PowerSource> snapshot() override;

 private:
  std::string sysRoot_;
};

// Reads every supply under <sysRoot>/class/power_supply (the attributes its
// type calls for) and the ACPI platform profile.
PowerSupplySnapshot readPowerSupplies(const std::string& sysRoot);

}  // namespace ww::lnx
