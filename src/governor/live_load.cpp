#include "governor/live_load.h"

#include <algorithm>

#include "power/measured_load.h"

namespace ww {

void takeSample(LiveLoadState& s, const std::optional<SocWatts>& sample) {
  if (!sample) return;
  s.emaCPU = kSampleWeight * sample->cpu + kSmoothedWeight * s.emaCPU;
  s.emaGPU = kSampleWeight * sample->gpu + kSmoothedWeight * s.emaGPU;
  s.liveCPU = s.emaCPU;
  s.liveGPU = s.emaGPU;
  s.socJoulesSincePublish += (sample->cpu + sample->gpu) * kFastTickSeconds;
}

bool takePublication(LiveLoadState& s, const Power& reading, TimePoint now) {
  if (!reading.tel) return false;
  if (s.lastLiveSeq == reading.tel->seq) return false;
  const double window = seconds(now - s.windowStart);
  // Only a measured load tells the baseline anything.
  if (s.lastLiveSeq && window > kMinBaselineWindowSeconds && loadMeasured(reading)) {
    const double baseline = reading.systemLoadW - s.socJoulesSincePublish / window;
    s.nonSoCBaseline = std::min(std::max(baseline, kMinBaselineW), kMaxBaselineW);
  }
  s.lastLiveSeq = reading.tel->seq;
  s.socJoulesSincePublish = 0;
  s.windowStart = now;
  return true;
}

}  // namespace ww
