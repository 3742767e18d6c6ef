// One point of the power history: what the machine did over about ten
// seconds, as the application saw it. A figure nothing measured is absent,
// never a stand-in zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ww {

// Energy of one application (its display name, or the process name) over
// the point's interval.
struct AppEnergy {
  std::string name;
  double joules = 0;

  bool operator==(const AppEnergy&) const = default;
};

struct HistoryPoint {
  int64_t time = 0;        // end of the interval, seconds since 1970 UTC
  int intervalS = 0;       // seconds the point covers (10; 60 once thinned)
  std::optional<double> batteryW;      // mean, signed: positive while charging
  std::optional<double> socPct;        // latest state of charge
  bool onCharger = false;              // latest
  std::optional<double> chargerInW;    // latest, where the charger's input is measured
  std::optional<double> chargerRatedW; // latest, where a rating is known
  std::optional<double> loadW;         // mean system load, where measured
  std::optional<double> cpuW;          // latest smoothed CPU power, where metered
  std::optional<double> gpuW;          // likewise for the GPU
  std::optional<double> displayW;      // from the display calibration and brightness
  bool eco = false;                    // latest
  bool match = false;                  // latest
  std::optional<double> capW;          // Match Charger's cap while it is on
  std::optional<double> duty;          // Match Charger's duty while it is on
  int bandCount = 0;                   // processes this program holds in the band
  std::vector<AppEnergy> topApps;      // the heaviest five, heaviest first

  bool operator==(const HistoryPoint&) const = default;
};

inline constexpr int kPointSeconds = 10;
inline constexpr size_t kTopAppsKept = 5;

}  // namespace ww
