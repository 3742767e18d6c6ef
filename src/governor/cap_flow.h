// The battery flow Match Charger's cap steps on: its mean over the power
// tick's readings since the last cap step.
//
// The power tick reads the battery once a second and a duty cycle lasts two
// seconds, so the readings keep falling on the same two phases of the cycle:
// they see the duty set in the band in half of them or in none, whatever
// the duty, and their plain mean is off by most of the duty set's swing.
// The energy meter, sampled in every phase, sees the whole cycle. So each
// reading also notes the CPU and GPU power of its moment, and the mean flow
// is corrected by how far the SoC power at the readings was from its mean
// over all the samples: what the duty phases move is the SoC power, and the
// battery flow moves with it watt for watt while the charger's input and
// the rest of the machine stay.
#pragma once

#include <optional>

#include "governor/reading_mean.h"

namespace ww {

struct CapFlow {
  ReadingMean battery;       // battery flow at each reading, W, positive while charging
  ReadingMean socAtReadings; // SoC power at the moment of each reading, W
  ReadingMean socSamples;    // SoC power of every meter sample, W
};

// One power-tick reading: the battery's flow and the SoC power of the
// latest meter sample (0 without a meter).
void noteFlowReading(CapFlow& f, double batteryW, double socW);

// One meter sample of the fast tick. Arithmetic only.
void noteFlowSample(CapFlow& f, double socW);

// The mean flow since the window opened; nothing without a reading. Without
// a meter sample the plain mean of the readings.
std::optional<double> meanFlow(const CapFlow& f);

}  // namespace ww
