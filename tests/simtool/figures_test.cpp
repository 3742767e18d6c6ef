// The figures of a run on hand-made samples.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/figures.h"

namespace ww::simtool {
namespace {

// Ten rows a second; `at(t)` fills the row that ends at t.
template <typename Fill>
RunResult samples(double seconds, Fill at) {
  RunResult r;
  r.rowS = 0.1;
  for (int i = 1; i <= static_cast<int>(seconds * 10 + 0.5); ++i) {
    Sample s;
    s.t = i / 10.0;
    s.availableW = 27.6;
    at(s);
    r.samples.push_back(s);
  }
  return r;
}

TEST(SimFigures, DrainStopsWhenTheTenSecondAverageIsSmall) {
  // Over the charger from 100 s; the battery drains 6 W until 130 s, then
  // 0.2 W: the first full window at or below 0.5 W after 130 s ends at
  // 130 + 10 - (0.5 - 0.2) / (6 - 0.2) * 10 = 139.48 s, at a row: 139.5 s.
  const RunResult run = samples(400, [](Sample& s) {
    s.demandW = s.t > 100 ? 35 : 20;
    s.loadW = s.t > 100 ? 27.8 : 20;
    s.batteryW = s.t <= 100 ? 2.0 : (s.t <= 130 ? -6.0 : -0.2);
  });
  const Figures f = computeFigures(run);
  ASSERT_EQ(f.overCharger.size(), 1U);
  EXPECT_DOUBLE_EQ(f.overCharger[0].startS, 100.0);
  EXPECT_DOUBLE_EQ(f.overCharger[0].endS, 400.0);
  ASSERT_TRUE(f.overCharger[0].stoppedAfterS);
  EXPECT_NEAR(*f.overCharger[0].stoppedAfterS, 39.5, 1e-9);
  // Net energy: +2 W for 100 s, -6 W for 30 s, -0.2 W for 270 s.
  EXPECT_NEAR(f.batteryChangeWh, (200 - 180 - 54) / 3600.0, 1e-9);
  EXPECT_NEAR(f.batteryLostWh, 34 / 3600.0, 1e-9);
  EXPECT_NEAR(f.batteryDrainedWh, 234 / 3600.0, 1e-9);
}

TEST(SimFigures, SwingIsMeasuredOnCycleAveragesAfterTheAllowance) {
  // A 2-s duty cycle between 20 and 34 W (mean 27) has no swing of its own;
  // a slow 3 W oscillation of its mean does.
  const RunResult steady = samples(600, [](Sample& s) {
    s.demandW = 40;
    const int phase = static_cast<int>(std::lround(s.t * 10)) % 20;
    s.loadW = phase < 10 ? 20 : 34;
  });
  const Figures a = computeFigures(steady);
  ASSERT_EQ(a.overCharger.size(), 1U);
  ASSERT_TRUE(a.overCharger[0].swingW);
  EXPECT_NEAR(*a.overCharger[0].swingW, 0.0, 1e-9);
  EXPECT_NEAR(*a.overCharger[0].meanLoadW, 27.0, 1e-9);
  // A battery that never drained: stopped at the end of the first full window.
  ASSERT_TRUE(a.overCharger[0].stoppedAfterS);
  EXPECT_NEAR(*a.overCharger[0].stoppedAfterS, 10.0, 1e-9);
  const RunResult slow = samples(600, [](Sample& s) {
    s.demandW = 40;
    // A huge transient before the allowance ends does not count.
    s.loadW = s.t < 50 ? 60 : 27 + 1.5 * (static_cast<int>(s.t / 20) % 2 == 0 ? 1 : -1);
  });
  const Figures b = computeFigures(slow);
  ASSERT_TRUE(b.overCharger[0].swingW);
  EXPECT_NEAR(*b.overCharger[0].swingW, 3.0, 1e-9);
}

TEST(SimFigures, ShortDipsBelongToOneStretchAndBackgroundWorkIsSummed) {
  const RunResult run = samples(300, [](Sample& s) {
    // Over the charger except for a 25-s dip at 100 s and a long one from
    // 200 s, then over for 5 s only, too short to count.
    const bool dip = (s.t > 100 && s.t <= 125) || (s.t > 200 && s.t <= 250) || s.t > 255;
    s.demandW = dip ? 20 : 30;
    s.backgroundDemandCpuS = 0.1;
    s.backgroundDeliveredCpuS = s.t > 150 ? 0.025 : 0.1;
  });
  const Figures f = computeFigures(run);
  ASSERT_EQ(f.overCharger.size(), 1U);
  EXPECT_DOUBLE_EQ(f.overCharger[0].startS, 0.0);
  EXPECT_DOUBLE_EQ(f.overCharger[0].endS, 200.0);
  ASSERT_TRUE(f.backgroundKept);
  EXPECT_NEAR(*f.backgroundKept, (150 * 1.0 + 150 * 0.25) / 300.0, 1e-9);
}

TEST(SimFigures, ChargerUsedAndBatteryFlowOverTheSteadyRows) {
  // Two stretches over the charger. The first, from 0 s to 300 s: 40 W
  // until the allowance ends at 60 s (left out), then a 2-s duty cycle of
  // 20 W (battery +7.6 W) and 34 W (-6.4 W), of which only 27.6 W counts
  // as used; the cable is out from 200 s to 210 s (34 W, -34 W, nothing
  // to use), a dip too short to end the stretch. Its 240 steady seconds:
  // 115 at 20 W, 115 at 34 W, 10 pulled, so
  //   used    = (115 * 20 + 115 * 27.6) / (230 * 27.6) = 5474 / 6348
  //   battery = (115 * 7.6 - 115 * 6.4 - 10 * 34) / 240 = -202 / 240 W.
  // Under the charger from 300 s to 360 s; the second stretch runs to
  // 500 s at the charger exactly (used 1, battery 0) for 80 steady seconds.
  // The front application alone needs 12 W, 30 W while the cable is out
  // (which does not count) and for one second at 450 s (which does).
  const RunResult run = samples(500, [](Sample& s) {
    const int second = static_cast<int>(std::lround(s.t * 10) - 1) / 10;
    s.demandW = s.t > 300 && s.t <= 360 ? 20 : 40;
    s.frontDemandW = (s.t > 200 && s.t <= 210) || second == 450 ? 30 : 12;
    if (s.t <= 60) {
      s.loadW = 40;
      s.batteryW = -12.4;
    } else if (s.t > 200 && s.t <= 210) {
      s.availableW = 0;
      s.loadW = 34;
      s.batteryW = -34;
    } else if (s.t <= 360) {
      s.loadW = second % 2 == 0 ? 20 : 34;
      s.batteryW = second % 2 == 0 ? 7.6 : -6.4;
    } else {
      s.loadW = 27.6;
      s.batteryW = 0;
    }
  });
  const Figures f = computeFigures(run);
  ASSERT_EQ(f.overCharger.size(), 2U);
  const OverCharger& a = f.overCharger[0];
  EXPECT_DOUBLE_EQ(a.endS, 300.0);
  ASSERT_TRUE(a.chargerUsed && a.meanBatteryW && a.meanAvailableW);
  EXPECT_NEAR(*a.chargerUsed, 5474.0 / 6348.0, 1e-9);
  EXPECT_NEAR(*a.meanBatteryW, -202.0 / 240.0, 1e-9);
  EXPECT_NEAR(*a.meanAvailableW, 27.6 * 230.0 / 240.0, 1e-9);
  EXPECT_TRUE(a.frontFits);
  const OverCharger& b = f.overCharger[1];
  EXPECT_DOUBLE_EQ(b.startS, 360.0);
  ASSERT_TRUE(b.chargerUsed && b.meanBatteryW);
  EXPECT_NEAR(*b.chargerUsed, 1.0, 1e-9);
  EXPECT_NEAR(*b.meanBatteryW, 0.0, 1e-9);
  EXPECT_FALSE(b.frontFits);
  // Over both, row by row: (54740 + 800 * 27.6) / (63480 + 800 * 27.6), and
  // the battery's rows sum to -2020 W over 2400 + 800 rows.
  ASSERT_TRUE(f.chargerUsed && f.meanBatteryW);
  EXPECT_NEAR(*f.chargerUsed, 76820.0 / 85560.0, 1e-9);
  EXPECT_NEAR(*f.meanBatteryW, -2020.0 / 3200.0, 1e-9);
}

TEST(SimFigures, NoSteadyRowsNoChargerFigures) {
  // Over the charger for 40 s only: a stretch, but none of it after the
  // allowance.
  const RunResult run = samples(100, [](Sample& s) {
    s.demandW = s.t <= 40 ? 40 : 20;
    s.loadW = 27.6;
  });
  const Figures f = computeFigures(run);
  ASSERT_EQ(f.overCharger.size(), 1U);
  EXPECT_FALSE(f.overCharger[0].chargerUsed);
  EXPECT_FALSE(f.overCharger[0].meanBatteryW);
  EXPECT_FALSE(f.chargerUsed);
  EXPECT_FALSE(f.meanBatteryW);
}

}  // namespace
}  // namespace ww::simtool
