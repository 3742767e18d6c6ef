#include "governor/live_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/warden.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

using std::chrono::milliseconds;

TimePoint at(double s) {
  return TimePoint{} + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

Power reading(int64_t seq, double systemLoadW) {
  Power p;
  p.tel = Telemetry{};
  p.tel->seq = seq;
  p.systemLoadW = systemLoadW;
  return p;
}

TEST(LiveLoadSampling, SmoothsAndKeepsTheLatestRawSample) {
  LiveLoadState s;
  EXPECT_TRUE(takeSample(s, SocWatts{10, 0}));
  EXPECT_NEAR(s.emaCPU, 3.0, 1e-12);
  takeSample(s, SocWatts{10, 0});
  EXPECT_NEAR(s.emaCPU, 5.1, 1e-12);
  EXPECT_EQ(s.liveCPU, s.emaCPU);

  LiveLoadState t;
  for (int i = 0; i < 10; ++i) takeSample(t, SocWatts{4, 1});
  EXPECT_DOUBLE_EQ(t.lastSampleW, 5.0);  // raw, not smoothed
  EXPECT_EQ(t.liveGPU, t.emaGPU);
  EXPECT_GT(t.emaGPU, 0.9);
  EXPECT_LT(t.emaGPU, 1.0);

  const LiveLoadState before = t;
  EXPECT_FALSE(takeSample(t, std::nullopt));
  EXPECT_EQ(t.emaCPU, before.emaCPU);
  EXPECT_EQ(t.lastSampleW, before.lastSampleW);
}

TEST(LiveLoadPublication, BaselineFromTheSecondPublicationWithinBounds) {
  struct Case {
    double systemLoadW;
    double socW;  // CPU and GPU power at the publication's moment
    double window;
    std::optional<double> baseline;
  };
  const Case cases[] = {
      {14, 5, 16, 9.0},
      {3, 5, 16, 1.0},    // lower bound
      {40, 0, 16, 25.0},  // upper bound
      {14, 5, 1.0, std::nullopt},  // a window of exactly 1 s is too short
      {14, 5, 0.5, std::nullopt},
      {14, 0, 1.001, 14.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.systemLoadW << " W, " << c.socW << " W SoC over "
                                    << c.window);
    LiveLoadState s;
    ASSERT_TRUE(takePublication(s, reading(1, 20), at(0)));
    EXPECT_FALSE(s.nonSoCBaseline);
    s.lastSampleW = c.socW;
    ASSERT_TRUE(takePublication(s, reading(2, c.systemLoadW), at(c.window)));
    EXPECT_EQ(s.nonSoCBaseline.has_value(), c.baseline.has_value());
    if (c.baseline) {
      EXPECT_NEAR(*s.nonSoCBaseline, *c.baseline, 1e-9);
    }
    // A new window opens in every case.
    EXPECT_EQ(s.lastLiveSeq, 2);
    EXPECT_EQ(s.nonSoCSincePublish.count, 0);
    EXPECT_EQ(s.windowStart, at(c.window));
  }
}

TEST(LiveLoadPublication, TheFirstPublicationOnlyOpensAWindow) {
  LiveLoadState s;
  s.windowStart = at(0);
  Power none = reading(0, 30);
  none.tel.reset();
  EXPECT_FALSE(takePublication(s, none, at(100)));
  EXPECT_TRUE(takePublication(s, reading(9, 14), at(300)));
  EXPECT_FALSE(s.nonSoCBaseline);
  EXPECT_EQ(s.lastLiveSeq, 9);
  EXPECT_EQ(s.nonSoCSincePublish.count, 0);
  EXPECT_EQ(s.windowStart, at(300));
}

TEST(LiveLoadPublication, RepeatsAndReadingsWithoutTelemetryOnlyJoinTheWindow) {
  LiveLoadState s;
  takePublication(s, reading(4, 14), at(0));
  s.lastSampleW = 2;
  Power none = reading(5, 17);
  none.tel.reset();
  for (const Power& p : {reading(4, 30), none}) {
    EXPECT_FALSE(takePublication(s, p, at(20)));
    EXPECT_EQ(s.lastLiveSeq, 4);
    EXPECT_EQ(s.windowStart, at(0));
    EXPECT_FALSE(s.nonSoCBaseline);
  }
  EXPECT_EQ(s.nonSoCSincePublish.count, 2);
  // The window left open spans the gap; its baseline is the mean of its
  // three readings less the SoC power of each, (28 + 15 + 11) / 3 W.
  EXPECT_TRUE(takePublication(s, reading(5, 13), at(24)));
  EXPECT_NEAR(*s.nonSoCBaseline, 18.0, 1e-12);
  EXPECT_EQ(s.nonSoCSincePublish.count, 0);
}

// A duty set that swings the load by 12 W, all of it CPU power, over a 16 s
// window: in the band the laptop draws 22 W with 12 W of it CPU and GPU, out
// of it 34 W with 24 W. Everything else draws 10 W throughout, and the SoC
// draws 18 W on average over the window in both cases.
TEST(LiveLoadPublication, TheBaselineSetsEachReadingsLoadAgainstItsOwnSoCPower) {
  struct Case {
    const char* what;
    bool locked;
  };
  const Case cases[] = {
      // In and out every other second. The publication's moment catches the
      // set out of the band: 34 W against the window's 18 W made 16 W.
      {"alternating", false},
      // In the band for the first half of every second, so the readings at
      // the whole seconds always catch it out: their mean load, 34 W,
      // against the window's 18 W also made 16 W.
      {"readings on one phase", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveLoadState s;
    ASSERT_TRUE(takePublication(s, reading(1, 22), at(0)));
    for (int second = 1; second <= 16; ++second) {
      bool inBand = false;
      for (int tick = 1; tick <= 10; ++tick) {
        inBand = c.locked ? tick <= 5 : second % 2 == 0;
        takeSample(s, SocWatts{inBand ? 11.0 : 23.0, 1.0});
      }
      const bool published =
          takePublication(s, reading(second == 16 ? 2 : 1, inBand ? 22 : 34), at(second));
      EXPECT_EQ(published, second == 16);
    }
    EXPECT_NEAR(*s.nonSoCBaseline, 10.0, 1e-9);
  }
}

// On AC power a reading without the charger's input measures no load: it
// stays out of the window's mean, and a publication that measures none
// leaves the baseline as it was.
TEST(LiveLoadPublication, UnmeasuredLoadsStayOutOfTheWindow) {
  const auto onAC = [](int64_t seq, double load, bool input) {
    Power p = reading(seq, load);
    p.acAttached = true;
    p.tel->hasInput = input;
    return p;
  };
  LiveLoadState s;
  ASSERT_TRUE(takePublication(s, onAC(1, 20, true), at(0)));
  EXPECT_FALSE(takePublication(s, onAC(1, 0, false), at(5)));
  EXPECT_FALSE(takePublication(s, onAC(1, 14, true), at(10)));
  EXPECT_EQ(s.nonSoCSincePublish.count, 1);

  LiveLoadState unmeasured = s;
  ASSERT_TRUE(takePublication(unmeasured, onAC(2, 0, false), at(16)));
  EXPECT_FALSE(unmeasured.nonSoCBaseline);
  EXPECT_EQ(unmeasured.nonSoCSincePublish.count, 0);  // the window closes all the same

  ASSERT_TRUE(takePublication(s, onAC(2, 18, true), at(16)));
  EXPECT_NEAR(*s.nonSoCBaseline, 16.0, 1e-9);  // (14 + 18) / 2, no SoC power
}

// The charger pulled at 20 s and plugged back at 70 s, a publication every
// 16 s. Each reading's load sets the gauge's input of its last window against
// the battery's flow of the moment, so the window of each change and the one
// after it keep the baseline as it was; the others set it.
TEST(LiveLoadPublication, AChangeOfChargerHoldsTheBaselineForTwoWindows) {
  LiveLoadState s;
  std::vector<int64_t> setAt;  // the publications that set the baseline
  int64_t seq = 0;
  for (int second = 0; second <= 128; ++second) {
    Power p = reading(seq, 10.0 + 0.1 * second);  // a load the baseline can follow
    p.acAttached = second < 20 || second >= 70;
    if (second % 16 == 0) p.tel->seq = ++seq;
    const std::optional<double> before = s.nonSoCBaseline;
    if (takePublication(s, p, at(second)) && s.nonSoCBaseline != before) {
      setAt.push_back(second);
    }
  }
  // Pulled in the window that closes at 32 s, plugged in the one that
  // closes at 80 s.
  EXPECT_EQ(setAt, (std::vector<int64_t>{16, 64, 112, 128}));
}

TEST(LiveLoadFormula, BaselineOrEightWattsPlusLivePower) {
  LiveLoadState s;
  s.liveCPU = 3;
  s.liveGPU = 1;
  EXPECT_DOUBLE_EQ(liveLoadEstimate(s), 12.0);
  s.nonSoCBaseline = 2.5;
  EXPECT_DOUBLE_EQ(liveLoadEstimate(s), 6.5);
}

// The controller's steps on the simulated machine, whose meter reports its
// channels' rates.
TEST(LiveLoadOnTheController, FastTicksFollowTheMeterAndTheGaugeSetsTheBaseline) {
  sim::Machine m = sim::defaultMachine();
  m.channels = {{"EACC_CPU", "mJ", 1.0, 0}, {"PACC0_CPU", "mJ", 3.0, 0}, {"GPU Energy", "nJ", 1.0, 0}};
  sim::SimPlatform platform(std::move(m));
  const Globals g = startUp(platform);
  Warden w(platform, g);
  ASSERT_TRUE(w.soc.available());

  w.samplingStep();  // the meter's first sample only sets its baseline
  EXPECT_EQ(w.live.emaCPU, 0.0);
  for (int i = 0; i < 30; ++i) {
    platform.clock().sleepFor(milliseconds(100));
    w.samplingStep();
  }
  EXPECT_NEAR(w.live.emaCPU, 4.0, 1e-3);
  EXPECT_NEAR(w.live.emaGPU, 1.0, 1e-3);
  EXPECT_NEAR(w.live.lastSampleW, 5.0, 1e-3);

  const TimePoint t0 = platform.clock().now();
  EXPECT_TRUE(w.publicationStep(reading(1, 20), t0));
  EXPECT_NEAR(w.liveLoad(), 8.0 + 5.0, 1e-3);
  for (int i = 0; i < 160; ++i) {
    platform.clock().sleepFor(milliseconds(100));
    w.samplingStep();
  }
  EXPECT_TRUE(w.publicationStep(reading(2, 20), platform.clock().now()));
  EXPECT_NEAR(*w.live.nonSoCBaseline, 15.0, 1e-3);  // 20 W of load, 5 W of it CPU and GPU
  EXPECT_NEAR(w.liveLoad(), 20.0, 1e-3);
}

}  // namespace
}  // namespace ww
