// The estimate of CPU power from CPU time: the model's settings, its text,
// and how it is learned on the machine from a measured total.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/energy_meter.h"
#include "platform/settings_store.h"

namespace ww {

// A stored or fitted model outside these bounds is taken for a fault.
inline constexpr double kMinWattsPerBusyCpu = 0.3;
inline constexpr double kMaxWattsPerBusyCpu = 30.0;
inline constexpr double kMaxIdleFloorW = 150.0;

inline constexpr const char* kCpuWattsKey = "cpuWattsPerBusyCpu";
inline constexpr const char* kCpuFloorKey = "cpuIdleFloorWatts";
inline constexpr const char* kCpuLearnedKey = "cpuModelLearnedOn";

// True for a "YYYY-MM-DD" date.
bool isIsoDate(std::string_view text);

// Slope within bounds, floor (when present) within bounds, date well formed.
bool plausible(const CpuPowerModel& model);

// The stored model, or the default when none is stored or any stored part
// of it is missing, malformed or out of bounds.
CpuPowerModel loadCpuPowerModel(const SettingsStore& store);

// Stores a learned model (its slope, floor and date); false when the store
// refused any of it or the model is not plausible.
bool storeCpuPowerModel(SettingsStore& store, const CpuPowerModel& model);

// What the energy figures come from, for people: "RAPL", "APU sensor
// (amdgpu)", "estimated from CPU time, 2.8 W per busy CPU (learned
// 2026-12-18)", "unavailable".
std::string energyMeterText(const EnergyMeterInfo& meter);

// Learns watts = floor + slope × busy CPUs by least squares over windows of
// steady readings, each window the mean of kLearnWindowSeconds of them.
inline constexpr double kLearnWindowSeconds = 30;
// Readings further apart than this end the window they were in.
inline constexpr double kLearnMaxGapSeconds = 5;
// A fit needs this many windows (five minutes) whose busy levels spread at
// least this far; the latest kLearnKeepWindows are kept.
inline constexpr size_t kLearnMinWindows = 10;
inline constexpr double kLearnMinSpreadCpus = 0.5;
inline constexpr size_t kLearnKeepWindows = 120;

class CpuModelLearner {
 public:
  // What the measured watts are: the whole machine's discharge on battery
  // power, or the CPU package's own counters. Windows of one never mix with
  // the other's.
  enum class Source { kBattery, kCounters };

  // One reading: the machine's busy CPU-seconds so far and the watts
  // measured now. A reading without either ends the open window. True when
  // it closed a window.
  bool take(TimePoint now, std::optional<double> busyCpuSeconds, std::optional<double> watts,
            Source source);

  // The least-squares fit over the kept windows; nothing with too few of
  // them, too little spread in busy CPUs, or an implausible result. The
  // date is left for the caller.
  std::optional<CpuPowerModel> fit() const;

  size_t windowCount() const { return windows_.size(); }

 private:
  struct Point {
    double busyCpus = 0;
    double watts = 0;
  };
  struct Open {
    TimePoint start{};
    TimePoint last{};
    double busyAtStart = 0;
    double lastWatts = 0;
    double joules = 0;
  };

  std::optional<Source> source_;
  std::optional<Open> open_;
  std::deque<Point> windows_;
};

}  // namespace ww
