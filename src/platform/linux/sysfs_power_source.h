// Battery, charger and power-source descriptions from /sys/class/power_supply.
// Every call reads the supplies afresh; no descriptor stays open between calls.
//
// The battery also answers with gauge telemetry ("PowerTelemetryData"). The
// kernel keeps no publication count, but the firmware refreshes its battery
// readings every few seconds: a reading whose telemetry texts differ from
// the previous reading's is a new publication and gets the next number.
// Calls may come from several threads at once.
#pragma once

#include <cstdint>
#include <mutex>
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
  // One reading of the tree, frozen, numbered with its publication.
  std::unique_ptr<PowerSource> read();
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
