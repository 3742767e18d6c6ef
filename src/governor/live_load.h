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
  // What each battery reading since the last publication measured outside
  // the CPU and GPU: its system load less the SoC power of its moment.
  ReadingMean nonSoCSincePublish;
  // The charger came or went between two readings of the open window, or
  // of the one before it.
  bool plugChangedInWindow = false;
  bool plugChangedInPreviousWindow = false;
  std::optional<bool> lastAC;  // acAttached of the latest reading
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
// A publication window must be longer than this to re-estimate the baseline.
inline constexpr double kMinBaselineWindowSeconds = 1.0;
inline constexpr double kMinBaselineW = 1.0;
inline constexpr double kMaxBaselineW = 25.0;
// The baseline assumed until one has been estimated.
inline constexpr double kAssumedBaselineW = 8.0;

// Takes one meter sample into the smoothed power and the latest sample; a
// missing sample changes nothing. Returns whether there was one. Allocates
// nothing.
bool takeSample(LiveLoadState& s, const std::optional<SocWatts>& sample);

// Takes a battery reading in: a measured system load, less the SoC power of
// the latest sample, joins the open window. Returns whether the reading
// carried a gauge publication not seen before; only then is the window
// closed and a new one opened. From the second publication on, when the
// window exceeds one second and neither it nor the one before saw the
// charger come or go, the baseline becomes the window's mean.
//
// Both terms come from the same moments. Set against one moment's load, a
// window's SoC energy is off by whatever the load does at that moment; and
// the power tick's readings, once a second, keep falling on the same phases
// of Match Charger's two-second duty cycle, so even their mean load against
// the window's whole SoC energy is off by the part of the duty set's swing
// they miss.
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
