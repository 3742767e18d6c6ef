#include "power/telemetry.h"

namespace ww {

std::optional<Telemetry> telemetryOf(const std::optional<BatteryReading>& battery) {
  if (!battery || !battery->gauge) return std::nullopt;
  const GaugePublication& g = *battery->gauge;
  auto units = [](const std::optional<int64_t>& milli) {
    return static_cast<double>(milli.value_or(0)) / 1000.0;
  };
  Telemetry t;
  t.systemLoad = units(g.systemLoadMilliwatts);
  t.battery = units(g.batteryMilliwatts);
  t.adapterIn = units(g.inputMilliwatts);
  t.vin = units(g.inputMillivolts);
  t.iin = units(g.inputMilliamperes);
  t.seq = g.publication.value_or(0);
  t.hasLoad = g.systemLoadMilliwatts.has_value();
  t.hasInput = g.inputMilliwatts.has_value();
  return t;
}

std::optional<Telemetry> readTelemetry(PowerSource& source) {
  return telemetryOf(source.readBattery());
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
