// Battery and power-source facts handed out as keyed dictionaries, the way
// the system WattWarden was first written for describes them, translated
// into the typed readings of platform/power_source.h. A backend for that
// system answers these three questions; the simulated laptop keeps its
// battery in the same shapes, so every rule below stays exercised.
//
//   battery properties     "Voltage" mV; "InstantAmperage", else "Amperage",
//                          mA, positive into the battery;
//                          "AppleRawCurrentCapacity" mAh; "ChargerData" with
//                          "NotChargingReason" (0: no hold);
//                          "PowerTelemetryData" with "SystemLoad",
//                          "BatteryPower", "SystemPowerIn" mW,
//                          "SystemVoltageIn" mV, "SystemCurrentIn" mA,
//                          "SystemLoadAccumulatorCount" (the publication);
//                          "Temperature" in hundredths of a degree Celsius
//   power-source list      the first entry that is a dictionary:
//                          "Current Capacity", "Max Capacity", "Time to
//                          Empty", "Time to Full Charge" integers, "Is
//                          Charging" Boolean, "LPM Active" 1 when on,
//                          "Power Source State" "AC Power" on a charger
//   charger details        "Watts" integer, "Description" string
// A value of another type than the one expected counts as missing.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/power_source.h"
#include "platform/value.h"

namespace ww::dict {

// An open handle on the battery service; closing it is the destructor's job.
class BatteryService {
 public:
  virtual ~BatteryService() = default;
  virtual std::optional<Value> property(std::string_view key) = 0;
};

class KeyedPowerSource {
 public:
  virtual ~KeyedPowerSource() = default;
  // Nothing when the machine has no battery service.
  virtual std::unique_ptr<BatteryService> openBattery() = 0;
  // The ordered list of power-source descriptions; nothing when the system
  // describes none. An entry is nothing when that source has no description.
  virtual std::optional<std::vector<std::optional<Value>>> powerSourceDescriptions() = 0;
  // Nothing when no charger is connected.
  virtual std::optional<Value> adapterDetails() = 0;
};

std::optional<BatteryReading> batteryReading(BatteryService& battery);
std::optional<PowerSourceSummary> powerSourceSummary(
    const std::optional<std::vector<std::optional<Value>>>& descriptions);
std::optional<ChargerReading> chargerReading(const std::optional<Value>& details);

// A keyed source read as a typed one.
class TypedPowerSource : public PowerSource {
 public:
  explicit TypedPowerSource(KeyedPowerSource& keyed) : keyed_(keyed) {}
  PowerReadings read() override;
  std::optional<BatteryReading> readBattery() override;

 private:
  KeyedPowerSource& keyed_;
};

}  // namespace ww::dict
