// The live system-load estimate: smoothed CPU and GPU power plus a baseline
// for everything else, re-estimated at each gauge publication.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace ww {

struct LiveLoadState {
  double liveCPU = 0;
  double liveGPU = 0;
  std::optional<double> nonSoCBaseline;
  std::optional<int64_t> lastLiveSeq;
  double socJoulesSincePublish = 0;
  TimePoint windowStart{};
  std::optional<double> liveLoadW;
  double emaCPU = 0;
  double emaGPU = 0;
};

}  // namespace ww
