#include "governor/cap_flow.h"

namespace ww {

void noteFlowReading(CapFlow& f, double batteryW, double socW) {
  f.battery.add(batteryW);
  f.socAtReadings.add(socW);
}

void noteFlowSample(CapFlow& f, double socW) { f.socSamples.add(socW); }

std::optional<double> meanFlow(const CapFlow& f) {
  const std::optional<double> battery = f.battery.mean();
  if (!battery) return std::nullopt;
  const std::optional<double> soc = f.socSamples.mean();
  if (!soc) return battery;
  // More SoC power over the window than at the readings: less flow.
  return *battery + *f.socAtReadings.mean() - *soc;
}

}  // namespace ww
