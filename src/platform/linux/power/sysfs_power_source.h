// Battery, charger and power-source summary from /sys/class/power_supply.
// Every call reads the supplies afresh; no descriptor stays open between calls.
//
// The battery reading carries the gauge's telemetry. The kernel keeps no
// publication count, but the firmware refreshes its battery
// readings every few seconds: a reading whose telemetry texts differ from
// the previous reading's is a new publication and gets the next number.
// Calls may come from several threads at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/linux/power/power_supply_parse.h"
#include "platform/power_source.h"

namespace ww::lnx {

class SysfsPowerSource : public PowerSource {
 public:
  // `sysRoot` is the directory that stands for /sys (tests point it at fixtures).
  explicit SysfsPowerSource(std::string sysRoot = "/sys");

  // One walk of the tree answering all three.
  PowerReadings read() override;
  // One walk of the tree, the battery alone.
  std::optional<BatteryReading> readBattery() override;

 private:
  // The battery in one reading of the tree, its telemetry numbered with its
  // publication.
  std::optional<BatteryReading> batteryOf(const PowerSupplySnapshot& snap);
  int64_t publicationOf(const PowerSupplySnapshot& snap);

  std::string sysRoot_;
  std::mutex mutex_;
  std::string fingerprint_;  // of the latest publication
  int64_t publication_ = 0;  // 0 before the first reading
};

// Reads every supply under <sysRoot>/class/power_supply (the attributes its
// type calls for) and the ACPI platform profile.
PowerSupplySnapshot readPowerSupplies(const std::string& sysRoot);

}  // namespace ww::lnx
