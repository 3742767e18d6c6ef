// Per-process CPU watts from cumulative energy counters, and the heaviest
// consumers grouped under the application they belong to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/workspace.h"
#include "procs/proc.h"

namespace ww {

struct EnergyMark {
  uint64_t nj = 0;       // lifetime CPU energy, nanojoules
  uint64_t started = 0;  // process start stamp
};

struct TopConsumerState {
  std::unordered_map<int32_t, EnergyMark> lastEnergy;
  std::optional<TimePoint> lastEnergyAt;
  std::unordered_map<int32_t, double> pidWatts;
};

using EnergyCounters = std::unordered_map<int32_t, EnergyMark>;

// Intervals up to this only move the baseline.
inline constexpr double kMinEnergyIntervalSeconds = 0.5;
// A process must use more than this, in watts, to be counted.
inline constexpr double kMinConsumerWatts = 0.0005;
// The process itself and up to 23 ancestors are looked up for a name.
inline constexpr int kNameLookups = 24;
// Width of the name column of a row, in characters (UTF-8 code points).
inline constexpr size_t kTopNameWidth = 22;

inline constexpr const char* kTopSampling = "Top CPU energy: sampling\u2026";

// The counters read now, one entry per process of the table (same order);
// nothing for a process whose reading failed.
using CounterReadings = std::vector<std::optional<EnergyMark>>;

struct ConsumerGroup {
  std::string name;
  double watts = 0;
};

struct ConsumerMeasurement {
  std::vector<std::pair<int32_t, double>> watts;  // every measured process, in table order
  std::vector<ConsumerGroup> groups;  // heaviest first; equal watts in order of first appearance
  double total = 0;                   // of every group
};

// Display names of the running applications by pid; a later entry with the
// same pid wins, applications without a name or a pid are left out.
std::unordered_map<int32_t, std::string> applicationNames(const std::vector<RunningApp>& apps);

// Watts of every process over `dt` seconds (which must be positive), grouped
// under the name of the nearest application among the process and its
// ancestors, or under the process's own name.
ConsumerMeasurement measureConsumers(const ProcessTable& procs, const EnergyCounters& previous,
                                     const CounterReadings& current, double dt,
                                     const std::unordered_map<int32_t, std::string>& appNames);

// Makes `counters` hold exactly the readings taken now. Entries of processes
// that are still there are overwritten in place, so a steady table costs no
// allocation.
void storeCounters(EnergyCounters& counters, const ProcessTable& procs,
                   const CounterReadings& current);

// Makes `pidWatts` hold exactly `watts`, likewise in place.
void storeWatts(std::unordered_map<int32_t, double>& pidWatts,
                const std::vector<std::pair<int32_t, double>>& watts);

// The name cut to 21 characters and "…" when longer than 22, then padded
// with spaces to 22. Characters are UTF-8 code points; a cut never splits
// one.
std::string fitName(std::string_view name);

// With `estimate` the watts carry the estimate mark "~" (they come from CPU
// time, not from a meter).
std::string topHeaderText(double total, bool estimate = false);
std::string topRowText(const ConsumerGroup& group, bool estimate = false);

}  // namespace ww
