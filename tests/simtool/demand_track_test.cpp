// Demand profiles over virtual time: the value in force and the next change.
#include <gtest/gtest.h>

#include "sim/demand_track.h"

namespace ww::simtool {
namespace {

// Track times are whole nanoseconds while a Profile holds seconds, so 120 in a profile is 120 * kS
// here.
constexpr int64_t kS = 1'000'000'000;

Profile periodic(double period, double on, double high, double low, double phase) {
  Profile p;
  p.kind = Profile::Kind::kPeriodic;
  p.period = period;
  p.on = on;
  p.high = high;
  p.low = low;
  p.phase = phase;
  return p;
}

TEST(DemandTrack, ValuesAndChangesFollowTheProfile) {
  Profile steady;
  steady.low = 0.7;
  Profile step;
  step.kind = Profile::Kind::kStep;
  step.low = 0.1;
  step.high = 3.0;
  step.at = 120;
  struct Case {
    const char* what;
    Profile profile;
    int64_t t;
    double value;
    int64_t next;
  };
  // The periodic rows mostly use 4 s on in every 10 s, starting at 30 s: at 43 s the second period
  // is 3 s old, so the value is high until 44 s. An edge already has the new value, as at 34 s,
  // and a profile that is on for none or all of its period has no edge to report.
  const Case cases[] = {
      {"steady", steady, 0, 0.7, kNever},
      {"steady later", steady, 500 * kS, 0.7, kNever},
      {"step before", step, 119 * kS, 0.1, 120 * kS},
      {"step at", step, 120 * kS, 3.0, kNever},
      {"periodic before its phase", periodic(10, 4, 2, 0.5, 30), 0, 0.5, 30 * kS},
      {"periodic on", periodic(10, 4, 2, 0.5, 30), 31 * kS, 2, 34 * kS},
      {"periodic off", periodic(10, 4, 2, 0.5, 30), 34 * kS, 0.5, 40 * kS},
      {"periodic second period", periodic(10, 4, 2, 0.5, 30), 43 * kS, 2, 44 * kS},
      {"periodic never on", periodic(10, 0, 2, 0.5, 0), 5 * kS, 0.5, kNever},
      {"periodic always on", periodic(10, 10, 2, 0.5, 1), 5 * kS, 2, kNever},
  };
  for (const Case& c : cases) {
    const DemandTrack track(c.profile, 1800 * kS);
    EXPECT_DOUBLE_EQ(track.at(c.t), c.value) << c.what;
    EXPECT_EQ(track.nextChange(c.t), c.next) << c.what;
  }
}

TEST(DemandTrack, BurstsAreSeededBoundedAndHeldBetweenChanges) {
  Profile p;
  p.kind = Profile::Kind::kBursts;
  p.meanGap = 20;
  p.meanLength = 5;
  p.high = 1.5;
  p.low = 0.05;
  p.seed = 7;
  const int64_t duration = 1800 * kS;
  const DemandTrack a(p, duration);
  const DemandTrack b(p, duration);
  p.seed = 8;
  const DemandTrack other(p, duration);
  EXPECT_EQ(a.bursts(), b.bursts());
  EXPECT_NE(a.bursts(), other.bursts());
  // About duration / (gap + length) bursts, ordered, apart, inside the run.
  EXPECT_GT(a.bursts().size(), 40U);
  // 1800 / 25 gives 72, and the wide limits leave room for whatever gaps and lengths the seed
  // draws.
  EXPECT_LT(a.bursts().size(), 110U);
  int64_t end = 0;
  double onS = 0;
  for (const auto& [from, to] : a.bursts()) {
    // Strict, so that no burst starts at 0 or touches the one before; two touching bursts would
    // share an edge at which the value does not change.
    EXPECT_GT(from, end);
    EXPECT_GE(to - from, kS / 10);
    EXPECT_LT(from, duration);
    end = to;
    onS += static_cast<double>(to - from) / kS;
  }
  EXPECT_NEAR(onS / 1800.0, 5.0 / 25.0, 0.08);
  // Walking the changes visits every edge, and the value holds in between.
  int64_t t = 0;
  int edges = 0;
  while (t < duration) {
    const int64_t next = a.nextChange(t);
    if (next == kNever) break;
    EXPECT_GT(next, t);
    EXPECT_EQ(a.at(next - 1), a.at(t));
    EXPECT_NE(a.at(next), a.at(t));
    t = next;
    ++edges;
  }
  // An edge is counted before the loop tests t again, so the end of a burst that runs past the
  // duration would still count.
  EXPECT_EQ(static_cast<size_t>(edges), 2 * a.bursts().size());
}

}  // namespace
}  // namespace ww::simtool
