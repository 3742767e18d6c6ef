/*
 * Checks the live estimate of system load. Fast samples of CPU and GPU power feed smoothed values
 * and a running energy sum, and a later gauge publication turns that sum into a baseline for the
 * rest of the machine's power; the estimate is the baseline plus the live values. The state is a
 * LiveLoadState handed to each function, so tests set its fields directly to start from a chosen
 * point. The last test drives the same steps through Warden on the simulated clock.
 */
#include "governor/live_load.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/warden.h"
#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

using std::chrono::milliseconds;

TimePoint at(double s) {
  return TimePoint{} + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// The sequence number alone marks a publication as new, so it is set apart from the load.
Power reading(int64_t seq, double systemLoadW) {
  Power p;
  p.tel = Telemetry{};
  p.tel->seq = seq;
  p.systemLoadW = systemLoadW;
  return p;
}

TEST(LiveLoadSampling, SmoothsAndAccumulatesRawEnergy) {
  LiveLoadState s;
  takeSample(s, SocWatts{10, 0});
  // Each sample moves the average three tenths of the way: 0.3 × 10 = 3.0, then 0.7 × 3.0 + 0.3 ×
  // 10 = 5.1.
  EXPECT_NEAR(s.emaCPU, 3.0, 1e-12);
  takeSample(s, SocWatts{10, 0});
  EXPECT_NEAR(s.emaCPU, 5.1, 1e-12);
  EXPECT_EQ(s.liveCPU, s.emaCPU);

  LiveLoadState t;
  // Energy is summed from the raw watts at 0.1 s a sample: 10 × 5 W × 0.1 s = 5 J. Summing the
  // averages, which climb from zero, would give less.
  for (int i = 0; i < 10; ++i) takeSample(t, SocWatts{4, 1});
  EXPECT_NEAR(t.socJoulesSincePublish, 5.0, 1e-12);
  EXPECT_EQ(t.liveGPU, t.emaGPU);
  EXPECT_GT(t.emaGPU, 0.9);

  // A missed sample adds no energy and does not pull the average towards zero.
  const LiveLoadState before = t;
  takeSample(t, std::nullopt);
  EXPECT_EQ(t.emaCPU, before.emaCPU);
  EXPECT_EQ(t.socJoulesSincePublish, before.socJoulesSincePublish);
}

TEST(LiveLoadPublication, BaselineFromTheSecondPublicationWithinBounds) {
  struct Case {
    double systemLoadW;
    double joules;
    double window;
    std::optional<double> baseline;
  };
  // The baseline is the load less the window's mean CPU and GPU power, held to 1..25 W: 14 - 80 /
  // 16 = 9, while 3 - 5 = -2 is raised to 1.
  const Case cases[] = {
      {14, 80, 16, 9.0},
      {3, 80, 16, 1.0},    // lower bound
      {40, 0, 16, 25.0},   // upper bound
      {14, 80, 1.0, std::nullopt},   // a window of exactly 1 s is too short
      {14, 80, 0.5, std::nullopt},
      {14, 0, 1.001, 14.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.systemLoadW << " W, " << c.joules << " J over " << c.window);
    LiveLoadState s;
    ASSERT_TRUE(takePublication(s, reading(1, 20), at(0)));
    EXPECT_FALSE(s.nonSoCBaseline);
    s.socJoulesSincePublish = c.joules;
    ASSERT_TRUE(takePublication(s, reading(2, c.systemLoadW), at(c.window)));
    EXPECT_EQ(s.nonSoCBaseline.has_value(), c.baseline.has_value());
    if (c.baseline) {
      EXPECT_NEAR(*s.nonSoCBaseline, *c.baseline, 1e-9);
    }
    // A new window opens in every case.
    EXPECT_EQ(s.lastLiveSeq, 2);
    EXPECT_EQ(s.socJoulesSincePublish, 0.0);
    EXPECT_EQ(s.windowStart, at(c.window));
  }
}

// Energy and a window start are already there, but without an earlier publication they do not form
// a window; taken as one they would give 14 - 30 / 300 = 13.9 W.
TEST(LiveLoadPublication, TheFirstPublicationOnlyOpensAWindow) {
  LiveLoadState s;
  s.windowStart = at(0);
  s.socJoulesSincePublish = 30;
  EXPECT_TRUE(takePublication(s, reading(9, 14), at(300)));
  EXPECT_FALSE(s.nonSoCBaseline);
  EXPECT_EQ(s.lastLiveSeq, 9);
  EXPECT_EQ(s.socJoulesSincePublish, 0.0);
  EXPECT_EQ(s.windowStart, at(300));
}

TEST(LiveLoadPublication, RepeatsAndReadingsWithoutTelemetryChangeNothing) {
  LiveLoadState s;
  takePublication(s, reading(4, 14), at(0));
  s.socJoulesSincePublish = 12;
  Power none = reading(5, 14);
  none.tel.reset();
  // One reading repeats seq 4 with another load, the other has no telemetry. Neither may close the
  // window, or its 12 J would be lost to the next baseline.
  for (const Power& p : {reading(4, 30), none}) {
    EXPECT_FALSE(takePublication(s, p, at(20)));
    EXPECT_EQ(s.lastLiveSeq, 4);
    EXPECT_EQ(s.socJoulesSincePublish, 12.0);
    EXPECT_EQ(s.windowStart, at(0));
    EXPECT_FALSE(s.nonSoCBaseline);
  }
  // The window left open spans the gap.
  EXPECT_TRUE(takePublication(s, reading(5, 14), at(24)));
  EXPECT_NEAR(*s.nonSoCBaseline, 14.0 - 12.0 / 24.0, 1e-12);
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
  // After 30 ticks the average is still short of 4 W by 4 × 0.7^30, about 0.0001 W, hence the
  // wider tolerance.
  EXPECT_NEAR(w.live.emaCPU, 4.0, 1e-3);
  EXPECT_NEAR(w.live.emaGPU, 1.0, 1e-3);
  EXPECT_NEAR(w.live.socJoulesSincePublish, 15.0, 1e-3);  // 30 ticks × 0.1 s × 5 W

  const TimePoint t0 = platform.clock().now();
  EXPECT_TRUE(w.publicationStep(reading(1, 20), t0));
  EXPECT_NEAR(w.liveLoad(), 8.0 + 5.0, 1e-3);
  // 160 ticks of 0.1 s make a 16 s window holding 80 J, a mean of 5 W.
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
