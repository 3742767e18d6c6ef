// One reading of the battery and the charger: the snapshot, the operating
// system's power-source summary and the charger's rating.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "power/telemetry.h"

namespace ww {

// The connected charger.
struct Adapter {
  int ratedW = 0;      // rated power, whole watts
  std::string desc;    // "charger" when it has no description
  bool userRated = false;  // the rating is the user's setting, not the machine's report

  bool operator==(const Adapter&) const = default;
};

// The summary of the first power source the operating system describes.
struct SysPower {
  int pct = 0;                  // state of charge, percent (not clamped)
  std::optional<int> minutes;   // time to empty; only when reported above 0
  bool charging = false;        // the source's own flag (not used by readPower)
  bool lpm = false;             // Low Power Mode
  bool ac = false;              // on AC power
  std::optional<int> toFull;    // time to full charge; only when reported above 0

  bool operator==(const SysPower&) const = default;
};

// One snapshot. Invariants: watts == |batteryW|, drawMA == |raw|,
// charging == (raw > 0), systemLoadW >= 0.
struct Power {
  double watts = 0;                       // |batteryW|
  int pct = 0;                            // from SysPower; 0 without a summary
  bool charging = false;                  // current flows into the battery
  int64_t raw = 0;                        // battery current, mA, positive into the battery
  std::optional<int> minutesRemaining;    // time-to-empty estimate, minutes
  int64_t capacityMAh = 0;                // raw remaining capacity; 0 when not reported
  int64_t drawMA = 0;                     // |raw|
  bool lpmActive = false;                 // Low Power Mode
  bool acAttached = false;                // on AC power
  std::optional<int> minutesToFull;       // time-to-full estimate, minutes
  std::optional<Adapter> adapter;         // connected charger with a rating
  std::optional<Telemetry> tel;           // the gauge's publication
  int64_t holdReason = 0;                 // charger's not-charging code; 0: no hold
  double batteryW = 0;                    // signed, W: positive while charging
  double systemLoadW = 0;                 // adapter input - batteryW, never below 0

  bool operator==(const Power&) const = default;
};

}  // namespace ww
