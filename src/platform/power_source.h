// The battery, the power-source summary and the charger, read from the
// hardware as typed readings. Figures are integers in the milli-units the
// battery gauges count in, each field named with its unit; a figure the
// machine does not report is nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ww {

// One publication of the battery gauge's power telemetry.
struct GaugePublication {
  std::optional<int64_t> systemLoadMilliwatts;  // the system's draw, where it is measured
  std::optional<int64_t> batteryMilliwatts;     // signed, positive into the battery
  std::optional<int64_t> inputMilliwatts;       // what the charger delivers, where measured
  std::optional<int64_t> inputMillivolts;
  std::optional<int64_t> inputMilliamperes;
  // Changes with each new publication; equal numbers are the same one.
  std::optional<int64_t> publication;

  bool operator==(const GaugePublication&) const = default;
};

// The battery (several batteries combined into one) at one moment.
struct BatteryReading {
  std::optional<int64_t> millivolts;
  // Signed: positive while current flows into the battery.
  std::optional<int64_t> milliamperes;
  std::optional<int64_t> remainingMilliampereHours;
  std::optional<double> temperatureCelsius;
  // Why the system keeps the battery from charging though a charger is
  // connected: a non-zero code, 0 or nothing when it does not.
  std::optional<int64_t> holdCode;
  std::optional<GaugePublication> gauge;

  bool operator==(const BatteryReading&) const = default;
};

// What the system says of the power source as a whole.
struct PowerSourceSummary {
  // The charge held, in units of maxCapacity (percent on most machines).
  std::optional<int64_t> capacity;
  std::optional<int64_t> maxCapacity;
  // The system's own estimates; 0 or below is none (still calculating).
  std::optional<int64_t> minutesToEmpty;
  std::optional<int64_t> minutesToFull;
  bool charging = false;
  bool lowPowerMode = false;
  bool onExternalPower = false;

  bool operator==(const PowerSourceSummary&) const = default;
};

// The connected charger.
struct ChargerReading {
  std::optional<int64_t> ratedWatts;
  std::optional<std::string> description;

  bool operator==(const ChargerReading&) const = default;
};

// All three from one reading of the hardware, so they agree with one another.
struct PowerReadings {
  std::optional<BatteryReading> battery;   // nothing without a battery
  std::optional<PowerSourceSummary> summary;  // nothing when the system describes none
  std::optional<ChargerReading> charger;   // nothing when no charger is connected

  bool operator==(const PowerReadings&) const = default;
};

class PowerSource {
 public:
  virtual ~PowerSource() = default;
  // One reading of everything, taken now.
  virtual PowerReadings read() = 0;
  // The battery alone (with its gauge), where a source can read it for less.
  virtual std::optional<BatteryReading> readBattery() { return read().battery; }
};

}  // namespace ww
