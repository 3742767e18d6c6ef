#include "governor/live_load.h"

#include <algorithm>

#include "power/measured_load.h"

namespace ww {

bool takeSample(LiveLoadState& s, const std::optional<SocWatts>& sample) {
  if (!sample) return false;
  s.emaCPU = kSampleWeight * sample->cpu + kSmoothedWeight * s.emaCPU;
  s.emaGPU = kSampleWeight * sample->gpu + kSmoothedWeight * s.emaGPU;
  s.liveCPU = s.emaCPU;
  s.liveGPU = s.emaGPU;
  s.lastSampleW = sample->cpu + sample->gpu;
  return true;
}

bool takePublication(LiveLoadState& s, const Power& reading, TimePoint now) {
  // Only a measured load tells the baseline anything.
  const bool measured = loadMeasured(reading);
  if (measured) s.nonSoCSincePublish.add(reading.systemLoadW - s.lastSampleW);
  if (!reading.tel) return false;
  if (s.lastLiveSeq == reading.tel->seq) return false;
  const double window = seconds(now - s.windowStart);
  if (s.lastLiveSeq && window > kMinBaselineWindowSeconds && measured) {
    // The publication's own reading has just joined the window.
    const double baseline = *s.nonSoCSincePublish.mean();
    s.nonSoCBaseline = std::min(std::max(baseline, kMinBaselineW), kMaxBaselineW);
  }
  s.lastLiveSeq = reading.tel->seq;
  s.nonSoCSincePublish.reset();
  s.windowStart = now;
  return true;
}

}  // namespace ww
