#include "platform/linux/sysfs_power_source.h"

namespace ww::lnx {

SysfsPowerSource::SysfsPowerSource(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}
std::unique_ptr<BatteryService> SysfsPowerSource::openBattery() { return nullptr; }
std::optional<std::vector<std::optional<Value>>> SysfsPowerSource::powerSourceDescriptions() {
  return std::nullopt;
}
std::optional<Value> SysfsPowerSource::adapterDetails() { return std::nullopt; }

}  // namespace ww::lnx
