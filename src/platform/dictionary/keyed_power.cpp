#include "platform/dictionary/keyed_power.h"

namespace ww::dict {
namespace {

std::optional<int64_t> intEntry(const Value& dict, std::string_view key) {
  const Value* v = dict.find(key);
  if (v == nullptr) return std::nullopt;
  return v->asInt64();
}

std::optional<int64_t> intProperty(BatteryService& battery, std::string_view key) {
  const std::optional<Value> v = battery.property(key);
  if (!v) return std::nullopt;
  return v->asInt64();
}

GaugePublication gaugePublication(const Value& data) {
  GaugePublication g;
  g.systemLoadMilliwatts = intEntry(data, "SystemLoad");
  g.batteryMilliwatts = intEntry(data, "BatteryPower");
  g.inputMilliwatts = intEntry(data, "SystemPowerIn");
  g.inputMillivolts = intEntry(data, "SystemVoltageIn");
  g.inputMilliamperes = intEntry(data, "SystemCurrentIn");
  g.publication = intEntry(data, "SystemLoadAccumulatorCount");
  return g;
}

}  // namespace

std::optional<BatteryReading> batteryReading(BatteryService& battery) {
  BatteryReading r;
  r.millivolts = intProperty(battery, "Voltage");
  r.milliamperes = intProperty(battery, "InstantAmperage");
  if (!r.milliamperes) r.milliamperes = intProperty(battery, "Amperage");
  r.remainingMilliampereHours = intProperty(battery, "AppleRawCurrentCapacity");
  if (const std::optional<Value> t = battery.property("Temperature")) {
    if (auto centi = t->asDouble()) r.temperatureCelsius = *centi / 100.0;
  }
  if (const std::optional<Value> data = battery.property("ChargerData"); data && data->isDict()) {
    r.holdCode = intEntry(*data, "NotChargingReason");
  }
  if (const std::optional<Value> data = battery.property("PowerTelemetryData");
      data && data->isDict()) {
    r.gauge = gaugePublication(*data);
  }
  return r;
}

std::optional<PowerSourceSummary> powerSourceSummary(
    const std::optional<std::vector<std::optional<Value>>>& descriptions) {
  if (!descriptions) return std::nullopt;
  const Value* desc = nullptr;
  for (const auto& entry : *descriptions) {
    if (entry && entry->isDict()) {
      desc = &*entry;
      break;
    }
  }
  if (desc == nullptr) return std::nullopt;

  auto flag = [&](std::string_view key) {
    const Value* v = desc->find(key);
    return v != nullptr && v->asBool().value_or(false);
  };
  PowerSourceSummary s;
  s.capacity = intEntry(*desc, "Current Capacity");
  s.maxCapacity = intEntry(*desc, "Max Capacity");
  s.minutesToEmpty = intEntry(*desc, "Time to Empty");
  s.minutesToFull = intEntry(*desc, "Time to Full Charge");
  s.charging = flag("Is Charging");
  s.lowPowerMode = intEntry(*desc, "LPM Active") == 1;
  const Value* state = desc->find("Power Source State");
  s.onExternalPower =
      state != nullptr && state->asString() != nullptr && *state->asString() == "AC Power";
  return s;
}

std::optional<ChargerReading> chargerReading(const std::optional<Value>& details) {
  if (!details || !details->isDict()) return std::nullopt;
  ChargerReading c;
  c.ratedWatts = intEntry(*details, "Watts");
  const Value* desc = details->find("Description");
  if (const std::string* text = desc != nullptr ? desc->asString() : nullptr) c.description = *text;
  return c;
}

PowerReadings TypedPowerSource::read() {
  PowerReadings r;
  r.battery = readBattery();
  r.summary = powerSourceSummary(keyed_.powerSourceDescriptions());
  r.charger = chargerReading(keyed_.adapterDetails());
  return r;
}

std::optional<BatteryReading> TypedPowerSource::readBattery() {
  // Held while its properties are read; released on return.
  const std::unique_ptr<BatteryService> battery = keyed_.openBattery();
  if (!battery) return std::nullopt;
  return batteryReading(*battery);
}

}  // namespace ww::dict
