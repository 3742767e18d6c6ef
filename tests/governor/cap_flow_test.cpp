#include "governor/cap_flow.h"

#include <gtest/gtest.h>

#include <vector>

namespace ww {
namespace {

struct Reading {
  double batteryW;
  double socW;
};

// One 2 s cycle of twenty meter samples: `inBand` of them with the duty set
// in the band at `lowW` of SoC power, the rest at `highW`.
void cycleOfSamples(CapFlow& f, int inBand, double lowW, double highW) {
  for (int phase = 0; phase < 20; ++phase) noteFlowSample(f, phase < inBand ? lowW : highW);
}

TEST(CapFlow, MeanOfTheReadingsCorrectedByTheSoCPowerTheyMissed) {
  struct Case {
    const char* what;
    std::vector<Reading> readings;
    int inBand;  // samples of each cycle with the set in the band; -1: no samples
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"no reading", {}, 6, std::nullopt},
      {"no meter: the plain mean", {{-6, 0}, {8, 0}, {-6, 0}, {8, 0}}, -1, 1.0},
      // Duty 0.3 (6 of 20 phases in the band at 6 W of SoC power, 20 W out of
      // it) and readings that both land while the set runs, draining 6 W:
      // over the cycle the SoC draws 0.3 x 6 + 0.7 x 20 = 15.8 W, 4.2 W less
      // than the readings saw, so the battery drains 1.8 W.
      {"readings miss the band", {{-6, 20}, {-6, 20}, {-6, 20}, {-6, 20}}, 6, -1.8},
      // Duty 0.8 and one reading in each half: the readings saw (6 + 20) / 2
      // = 13 W of SoC power, the cycle 0.8 x 6 + 0.2 x 20 = 8.8 W.
      {"half the readings in the band", {{8, 6}, {-6, 20}, {8, 6}, {-6, 20}}, 16, 1.0 + 4.2},
      // The readings saw the SoC power the cycle had: nothing to correct.
      {"readings as the cycle", {{8, 6}, {-6, 20}}, 10, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapFlow f;
    for (const Reading& r : c.readings) noteFlowReading(f, r.batteryW, r.socW);
    if (c.inBand >= 0) {
      for (int cycle = 0; cycle < 8; ++cycle) cycleOfSamples(f, c.inBand, 6, 20);
    }
    const std::optional<double> flow = meanFlow(f);
    ASSERT_EQ(flow.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_NEAR(*flow, *c.expected, 1e-9);
    }
  }
}

}  // namespace
}  // namespace ww
