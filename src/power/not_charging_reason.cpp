// The charger's hold code.
#include "power/battery_property.h"
#include "power/readers.h"

namespace ww {

int64_t notChargingReason(PowerSource& source) {
  const std::unique_ptr<BatteryService> battery = source.openBattery();
  if (!battery) return 0;
  const std::optional<Value> data = battery->property("ChargerData");
  if (!data || !data->isDict()) return 0;
  return intEntry(*data, "NotChargingReason").value_or(0);
}

}  // namespace ww
