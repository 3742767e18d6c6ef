// The controller's live-load steps: the fast tick's meter sample, the power
// tick's publication step and the live-load figure.
#include "app/warden.h"
#include "governor/live_load.h"

namespace ww {

bool Warden::samplingStep() { return takeSample(live, soc.sample()); }

bool Warden::publicationStep(const Power& reading, TimePoint now) {
  return takePublication(live, reading, now);
}

double Warden::liveLoad() const { return liveLoadEstimate(live); }

}  // namespace ww
