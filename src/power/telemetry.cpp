#include "power/telemetry.h"

#include "power/battery_property.h"

namespace ww {

std::optional<Telemetry> readTelemetry(PowerSource& source) {
  const std::unique_ptr<BatteryService> battery = source.openBattery();
  if (!battery) return std::nullopt;
  const std::optional<Value> data = battery->property("PowerTelemetryData");
  if (!data || !data->isDict()) return std::nullopt;

  auto milli = [&](std::string_view key) {
    return static_cast<double>(intEntry(*data, key).value_or(0)) / 1000.0;
  };
  Telemetry t;
  t.systemLoad = milli("SystemLoad");
  t.battery = milli("BatteryPower");
  t.adapterIn = milli("SystemPowerIn");
  t.vin = milli("SystemVoltageIn");
  t.iin = milli("SystemCurrentIn");
  t.seq = intEntry(*data, "SystemLoadAccumulatorCount").value_or(0);
  t.hasLoad = intEntry(*data, "SystemLoad").has_value();
  t.hasInput = intEntry(*data, "SystemPowerIn").has_value();
  return t;
}

bool isNewPublication(std::optional<int64_t>& remembered, const Telemetry& tel) {
  if (remembered == tel.seq) return false;
  remembered = tel.seq;
  return true;
}

bool isNewPublication(std::optional<int64_t>& remembered, const std::optional<Telemetry>& tel) {
  return tel.has_value() && isNewPublication(remembered, *tel);
}

}  // namespace ww
