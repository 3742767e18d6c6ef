// The figures of a run's control quality, from its samples.
#pragma once

#include <optional>
#include <vector>

#include "sim/run.h"

namespace ww::simtool {

// How long the battery's average drain stays at or below this after a load
// step, over a window of this length, counts as the drain stopped.
inline constexpr double kStoppedDrainW = 0.5;
inline constexpr double kDrainWindowS = 10.0;
// Steady state starts this long after a step; the load is averaged over
// windows of one duty cycle, so the cycle's own ripple does not count as a
// swing.
inline constexpr double kSettleAllowanceS = 60.0;
inline constexpr double kCycleS = 2.0;
// Demand that dips under the charger for less than this (between two
// bursts) stays one stretch; a stretch shorter than a drain window is too
// short to tell anything and is left out.
inline constexpr double kBridgeS = 30.0;

// One stretch in which the processes ask for more than the charger gives.
struct OverCharger {
  double startS = 0;
  double endS = 0;                      // the end of the stretch or of the run
  std::optional<double> stoppedAfterS;  // until the drain stopped; nothing: it never did
  std::optional<double> swingW;         // peak to peak of the cycle averages in steady state
  std::optional<double> meanLoadW;      // in steady state
  std::optional<double> meanCapW;       // Match Charger's cap in steady state, while it acted
  // In steady state: what the charger could deliver on average (0 while
  // pulled), the share of it the load used (the mean of min(load, what it
  // could deliver) over that mean) and the battery's mean flow (+: charging).
  std::optional<double> meanAvailableW;
  // Whether the front application alone needs no more than the charger
  // delivers, in every row of the stretch with the charger plugged in.
  bool frontFits = true;
  std::optional<double> chargerUsed;
  std::optional<double> meanBatteryW;
};

struct Figures {
  std::vector<OverCharger> overCharger;
  // Charger use and battery flow over the steady rows of every stretch
  // together; nothing without such rows.
  std::optional<double> chargerUsed;
  std::optional<double> meanBatteryW;
  double batteryChangeWh = 0;           // net over the run: positive when it gained
  double batteryLostWh = 0;             // what it lost net, 0 when it gained
  double batteryDrainedWh = 0;          // all it gave, whatever it took back
  double backgroundDemandCpuS = 0;
  double backgroundDeliveredCpuS = 0;
  std::optional<double> backgroundKept; // delivered / demanded; nothing without demand
};

Figures computeFigures(const RunResult& run);

}  // namespace ww::simtool
