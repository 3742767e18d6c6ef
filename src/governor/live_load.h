// The live system-load estimate: smoothed CPU and GPU power plus a baseline
// for everything else, re-estimated at each gauge publication.
#pragma once

#include <cstdint>
#include <optional>

#include "energy/soc_meter.h"
#include "governor/reading_mean.h"
#include "platform/clock.h"
#include "power/power.h"

namespace ww {

struct LiveLoadState {
  double liveCPU = 0;
  double liveGPU = 0;
  std::optional<double> nonSoCBaseline;
  std::optional<int64_t> lastLiveSeq;
  double socJoulesSincePublish = 0;
  // The measured system load of each battery reading since the last
  // publication: the same window as the energy sum.
  ReadingMean loadSincePublish;
  TimePoint windowStart{};
  std::optional<double> liveLoadW;
  double emaCPU = 0;
  double emaGPU = 0;
  // CPU plus GPU power of the latest sample, unsmoothed.
  double lastSampleW = 0;
};

// Weights of a new meter sample and of the previous smoothed value.
inline constexpr double kSampleWeight = 0.3;
inline constexpr double kSmoothedWeight = 0.7;
// Time credited to each sample when accumulating energy: the fast tick's period.
inline constexpr double kFastTickSeconds = 0.1;
// A publication window must be longer than this to re-estimate the baseline.
inline constexpr double kMinBaselineWindowSeconds = 1.0;
inline constexpr double kMinBaselineW = 1.0;
inline constexpr double kMaxBaselineW = 25.0;
// The baseline assumed until one has been estimated.
inline constexpr double kAssumedBaselineW = 8.0;

// Takes one meter sample into the smoothed power and the energy sum; a
// missing sample changes nothing. Returns whether there was one. Allocates
// nothing.
bool takeSample(LiveLoadState& s, const std::optional<SocWatts>& sample);

// Takes a battery reading in: a measured system load joins the open window.
// Returns whether it carried a gauge publication not seen before; only then
// is the window closed and a new one opened. From the second publication on,
// when the window exceeds one second, the baseline becomes the window's mean
// load less its mean CPU and GPU power, so that both terms cover the same
// span of time.
bool takePublication(LiveLoadState& s, const Power& reading, TimePoint now);

// The baseline, or the assumed one while none is known.
inline double baselineOrAssumed(const LiveLoadState& s) {
  return s.nonSoCBaseline.value_or(kAssumedBaselineW);
}

// Live CPU and GPU power plus the baseline: the figure the menu shows.
inline double liveLoadEstimate(const LiveLoadState& s) {
  return (s.liveCPU + s.liveGPU) + baselineOrAssumed(s);
}

// The same sum over the smoothed power: the figure Match Charger regulates.
inline double controlLoad(const LiveLoadState& s) {
  return baselineOrAssumed(s) + s.emaCPU + s.emaGPU;
}

}  // namespace ww
