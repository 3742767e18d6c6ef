// Battery, charger and power-source descriptions from /sys/class/power_supply.
#pragma once

#include <string>

#include "platform/power_source.h"

namespace ww::lnx {

class SysfsPowerSource : public PowerSource {
 public:
  // `sysRoot` is the directory that stands for /sys (tests point it at fixtures).
  explicit SysfsPowerSource(std::string sysRoot = "/sys");

  std::unique_ptr<BatteryService> openBattery() override;
  std::optional<std::vector<std::optional<Value>>> powerSourceDescriptions() override;
  std::optional<Value> adapterDetails() override;

 private:
  std::string sysRoot_;
};

}  // namespace ww::lnx
