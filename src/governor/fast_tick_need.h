// When the fast tick has work to do. It samples the energy meter, runs Match
// Charger's duty cycle, and hands a duty set still in the background band
// back once Match Charger has gone off; with none of these it does nothing,
// and its timer can sleep.
#pragma once

namespace ww {

struct FastTickInputs {
  bool energyMeter = false;   // an energy source is sampled every tick
  bool matchCharger = false;  // the duty cycle may run
  bool dutyDemoted = false;   // a duty set is in the band until a tick releases it
};

constexpr bool fastTickNeeded(const FastTickInputs& in) {
  return in.energyMeter || in.matchCharger || in.dutyDemoted;
}

}  // namespace ww
