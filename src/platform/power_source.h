// The battery service's properties by key, the operating system's list of
// power-source descriptions and the connected charger's details, in the
// shapes the power readers expect (see src/power/).
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace ww {

// An open handle on the battery service; closing it is the destructor's job.
//   "Voltage"                  integer, millivolts
//   "InstantAmperage"/"Amperage" integer, milliamperes, positive into the battery
//   "AppleRawCurrentCapacity"  integer, milliampere-hours
//   "ChargerData"              dictionary; "NotChargingReason" integer, 0 = no hold
//   "PowerTelemetryData"       dictionary of integers (mW, mV, mA, publication count)
class BatteryService {
 public:
  virtual ~BatteryService() = default;
  virtual std::optional<Value> property(std::string_view key) = 0;
};

class PowerSource {
 public:
  virtual ~PowerSource() = default;
  // Nothing when the machine has no battery service.
  virtual std::unique_ptr<BatteryService> openBattery() = 0;
  // The ordered list of power-source descriptions; nothing when the system
  // describes none. An entry is nothing when that source has no description.
  //   "Current Capacity", "Max Capacity", "Time to Empty", "Time to Full
  //   Charge", "LPM Active" integers; "Is Charging" Boolean; "Power Source
  //   State" string ("AC Power" or "Battery Power").
  virtual std::optional<std::vector<std::optional<Value>>> powerSourceDescriptions() = 0;
  // The connected charger: "Watts" integer, "Description" string; nothing
  // when no charger is connected.
  virtual std::optional<Value> adapterDetails() = 0;
  // A source that answers every question above from one reading of the
  // hardware, taken now, so the answers agree with one another and the
  // hardware is read once for all of them. Nothing when this source has no
  // cheaper way than asking afresh each time.
  virtual std::unique_ptr<PowerSource> snapshot() { return nullptr; }
};

}  // namespace ww
