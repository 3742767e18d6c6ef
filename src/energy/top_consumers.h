// Per-process CPU watts from cumulative energy counters, and the heaviest
// consumers grouped under the application they belong to.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "platform/clock.h"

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

}  // namespace ww
