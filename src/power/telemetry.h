// The battery gauge's power telemetry: one publication and how to tell a new
// one from a repeat.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/power_source.h"

namespace ww {

// One publication of the gauge. A value the gauge does not report is 0.
// Where nothing measures the system's draw or the charger's input (a Linux
// laptop on a charger that reports no input), the gauge leaves those entries
// out, and the two flags say so: a 0 there is no measurement.
struct Telemetry {
  double systemLoad = 0;  // W, the system's draw
  double battery = 0;     // W, into the battery positive
  double adapterIn = 0;   // W, the charger's input
  double vin = 0;         // V, the charger's input voltage
  double iin = 0;         // A, the charger's input current
  int64_t seq = 0;        // the publication: changes with each new one
  bool hasLoad = true;    // the system's draw was reported
  bool hasInput = true;   // the charger's input was reported

  bool operator==(const Telemetry&) const = default;
};

// The gauge's publication in a battery reading; nothing without a battery
// or without a publication.
std::optional<Telemetry> telemetryOf(const std::optional<BatteryReading>& battery);
// The gauge's current publication, read now.
std::optional<Telemetry> readTelemetry(PowerSource& source);

// True when `tel` is a publication the consumer has not seen yet: nothing is
// remembered, or the remembered seq differs. A new publication is remembered.
bool isNewPublication(std::optional<int64_t>& remembered, const Telemetry& tel);
// A reading without telemetry is never new and changes nothing.
bool isNewPublication(std::optional<int64_t>& remembered, const std::optional<Telemetry>& tel);

}  // namespace ww
