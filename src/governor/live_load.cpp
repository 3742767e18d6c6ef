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
  if (s.lastAC && *s.lastAC != reading.acAttached) s.plugChangedInWindow = true;
  s.lastAC = reading.acAttached;
  if (!reading.tel) return false;
  if (s.lastLiveSeq == reading.tel->seq) return false;
  const double window = seconds(now - s.windowStart);
  // A reading's load is the gauge's input, averaged over the gauge's last
  // window, less the battery's flow of the moment. Across a change of the
  // charger the two belong to different machines: the window of the change
  // and the next one, whose readings still carry the input of a window that
  // straddled it, say nothing about the baseline.
  const bool plugChanged = s.plugChangedInWindow || s.plugChangedInPreviousWindow;
  s.plugChangedInPreviousWindow = s.plugChangedInWindow;
  s.plugChangedInWindow = false;
  if (s.lastLiveSeq && window > kMinBaselineWindowSeconds && measured && !plugChanged) {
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
