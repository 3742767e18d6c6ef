#include "governor/duty_cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "app/warden.h"
#include "platform/sim/sim_platform.h"
#include "power/readers.h"
#include "proc_ids.h"

namespace ww {
namespace {

using ::testing::ElementsAre;
using Pids = std::vector<int32_t>;

// Records what the cycle asks of the machine; `band` is the set of pids it
// left in the background band.
struct Recorder : DutyActuator {
  Pids candidates;
  int asked = 0;
  std::vector<std::pair<int32_t, bool>> calls;
  std::set<int32_t> band;

  std::vector<ProcId> candidatePids() override {
    ++asked;
    return unstamped(candidates);
  }
  void setBand(const ProcId& p, bool background) override {
    const int32_t pid = p.pid;
    calls.emplace_back(pid, background);
    if (background) {
      band.insert(pid);
    } else {
      band.erase(pid);
    }
  }
};

// Runs one whole cycle at a constant error; returns the phases in the band.
std::vector<int> cycle(DutyState& s, double error, Recorder& r) {
  std::vector<int> inBand;
  for (int i = 0; i < kDutyPhases; ++i) {
    const int phase = s.dutyPhase;
    dutyStep(s, error, r);
    if (s.dutyDemoted) inBand.push_back(phase);
  }
  return inBand;
}

TEST(DutyCycle, PhasesInTheBandFollowDutyRoundedHalfAway) {
  struct Case {
    double duty;
    int phases;
  };
  for (const Case c : {Case{0.0, 0}, Case{0.024, 0}, Case{0.025, 1}, Case{0.5, 10}, Case{0.974, 19},
                       Case{0.975, 20}, Case{1.0, 20}}) {
    SCOPED_TRACE(c.duty);
    EXPECT_EQ(backgroundPhases(c.duty), c.phases);
    Recorder r;
    r.candidates = {7};
    DutyState s;
    s.duty = c.duty;
    const std::vector<int> inBand = cycle(s, 0.0, r);  // no error: duty stays
    EXPECT_EQ(static_cast<int>(inBand.size()), c.phases);
    for (size_t i = 0; i < inBand.size(); ++i) EXPECT_EQ(inBand[i], static_cast<int>(i));
    EXPECT_EQ(s.dutyPhase, 0);
  }
}

TEST(DutyCycle, HalfDutyMovesEachMemberTwicePerCycle) {
  Recorder r;
  r.candidates = {7, 8, 9};
  DutyState s;
  s.duty = 0.5;
  s.dutyCount = 2;
  cycle(s, 0.0, r);
  using Call = std::pair<int32_t, bool>;
  EXPECT_THAT(r.calls, ElementsAre(Call{7, true}, Call{8, true}, Call{7, false}, Call{8, false}));
  EXPECT_EQ(r.asked, 1);
  EXPECT_TRUE(r.band.empty());
}

TEST(DutyCycle, DutyMovesOnlyAtUpdatePhasesOutsideTheDeadband) {
  struct Case {
    int phase;
    double duty;
    double error;
    double expected;
  };
  const Case cases[] = {
      {0, 0.5, 1.2, 0.5},      // exactly the dead band
      {0, 0.5, -1.2, 0.5},
      {0, 0.5, 1.3, 0.513},
      {5, 0.5, -1.3, 0.487},
      {3, 0.5, 10.0, 0.5},     // not an update phase
      {0, 0.9, 10.0, 1.0},     // 60 W against a cap of 50 W
      {5, 1.0, 10.0, 1.0},     // clamped
      {10, 0.1, -20.0, 0.0},   // clamped
      {15, 0.4, std::nan(""), 0.4},    // no measurable error
      {0, 0.4, HUGE_VAL, 1.0},
      {0, 0.4, -HUGE_VAL, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "phase " << c.phase << " error " << c.error);
    Recorder r;
    DutyState s;
    s.dutyPhase = c.phase;
    s.duty = c.duty;
    dutyStep(s, c.error, r);
    EXPECT_NEAR(s.duty, c.expected, 1e-12);
  }
}

TEST(DutyCycle, SaturatedCycleRecruitsTwoPerCycleUpToTheCandidates) {
  Recorder r;
  r.candidates = {1, 2, 3, 4, 5, 6, 7};
  DutyState s;
  s.duty = 1.0;
  std::vector<size_t> sizes;
  for (int i = 0; i < 5; ++i) {
    cycle(s, 5.0, r);
    sizes.push_back(s.dutySet.size());
    // Every member, recruits included, is in the band for the whole cycle.
    EXPECT_EQ(r.band, pidSetOf(s.dutySet));
  }
  EXPECT_THAT(sizes, ElementsAre(3, 5, 7, 7, 7));
  EXPECT_EQ(s.dutyCount, 7);
  EXPECT_EQ(pidsOf(s.dutySet), (Pids{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(r.calls.size(), 7U);  // one entry per member, never a repeat
}

TEST(DutyCycle, IdleCycleShedsOnePerCycleDownToOne) {
  Recorder r;
  r.candidates = {1, 2, 3, 4, 5};
  DutyState s;
  s.duty = 0.01;
  s.dutyCount = 4;
  std::vector<int> counts;
  for (int i = 0; i < 5; ++i) {
    cycle(s, -5.0, r);
    counts.push_back(s.dutyCount);
  }
  EXPECT_THAT(counts, ElementsAre(3, 2, 1, 1, 1));
  EXPECT_EQ(pidsOf(s.dutySet), (Pids{1}));
  EXPECT_TRUE(r.band.empty());
}

TEST(DutyCycle, CountsStayJustShortOfEitherRule) {
  struct Case {
    double duty;
    double error;
  };
  // duty not above 0.97; error not above 1 W; error not below -4 W.
  for (const Case c : {Case{0.96, 1.1}, Case{1.0, 1.0}, Case{0.0, -4.0}}) {
    SCOPED_TRACE(testing::Message() << c.duty << " " << c.error);
    Recorder r;
    r.candidates = {1, 2, 3, 4, 5};
    DutyState s;
    s.duty = c.duty;
    s.dutyCount = 3;
    dutyStep(s, c.error, r);
    EXPECT_EQ(s.dutyCount, 3);
  }
}

TEST(DutyCycle, CycleStartReplacesTheSetAndMovesOnlyTheDifference) {
  using Call = std::pair<int32_t, bool>;
  {
    SCOPED_TRACE("in the band");
    Recorder r;
    DutyState s;
    s.duty = 1.0;
    s.dutyCount = 2;
    s.dutySet = unstamped({1, 2});
    s.dutyDemoted = true;
    r.band = {1, 2};
    r.candidates = {2, 3, 4};
    dutyStep(s, 0.0, r);
    EXPECT_THAT(r.calls, ElementsAre(Call{1, false}, Call{3, true}));
    EXPECT_EQ(pidsOf(s.dutySet), (Pids{2, 3}));
    EXPECT_EQ(r.band, (std::set<int32_t>{2, 3}));
  }
  {
    SCOPED_TRACE("out of the band");
    Recorder r;
    DutyState s;
    s.duty = 0.0;
    s.dutyCount = 2;
    s.dutySet = unstamped({1, 2});
    r.candidates = {2, 3, 4};
    dutyStep(s, 0.0, r);
    EXPECT_THAT(r.calls, ElementsAre(Call{1, false}));  // leavers are released all the same
    EXPECT_EQ(pidsOf(s.dutySet), (Pids{2, 3}));
  }
  {
    SCOPED_TRACE("no candidates");
    Recorder r;
    DutyState s;
    s.duty = 1.0;
    s.dutyCount = 3;
    s.dutySet = unstamped({1, 2});
    s.dutyDemoted = true;
    r.band = {1, 2};
    dutyStep(s, 0.0, r);
    EXPECT_TRUE(s.dutySet.empty());
    EXPECT_EQ(s.dutyCount, 1);
    EXPECT_TRUE(r.band.empty());
    EXPECT_TRUE(s.dutyDemoted);  // the cycle runs on with nobody in it
  }
}

TEST(DutyCycle, PhasesOtherThanTheStartNeverAskForCandidates) {
  Recorder r;
  r.candidates = {1};
  DutyState s;
  s.duty = 0.3;
  for (int i = 0; i < 3 * kDutyPhases; ++i) dutyStep(s, 0.5, r);
  EXPECT_EQ(r.asked, 3);
}

TEST(DutyCycle, ReleaseResetsTheControllerAndKeepsSetAndPhase) {
  Recorder r;
  DutyState s;
  s.duty = 0.8;
  s.dutyPhase = 7;
  s.dutyDemoted = true;
  s.dutySet = unstamped({4, 5});
  s.dutyCount = 5;
  s.effectiveCap = 40.0;
  noteFlowReading(s.capFlow, -3.0, 12.0);
  noteFlowSample(s.capFlow, 12.0);
  r.band = {4, 5};
  releaseDuty(s, r);
  EXPECT_TRUE(r.band.empty());
  EXPECT_EQ(s.duty, 0.0);
  EXPECT_EQ(s.dutyCount, 1);
  EXPECT_FALSE(s.effectiveCap);
  EXPECT_FALSE(meanFlow(s.capFlow));  // the flow gathered for the cap is dropped too
  EXPECT_FALSE(s.dutyDemoted);
  EXPECT_EQ(pidsOf(s.dutySet), (Pids{4, 5}));
  EXPECT_EQ(s.dutyPhase, 7);
}

TEST(CapStep, MovesWithTheBatteryWithinItsBounds) {
  struct Case {
    std::optional<double> cap;
    int rated;
    double batteryW;
    double expected;
  };
  const Case cases[] = {
      {std::nullopt, 60, -1.0, 53.2},  // default 55.2, discharging
      {53.2, 60, -1.0, 51.2},
      {51.2, 60, -1.0, 49.2},
      {49.2, 60, -0.2, 49.2},          // exactly -0.2 is not discharging
      {49.2, 60, 5.0, 49.2},           // exactly 5 is not charging briskly
      {49.2, 60, 5.1, 50.2},
      {std::nullopt, 60, 0.0, 55.2},
      {11.0, 60, -3.0, 10.0},          // floor
      {58.5, 60, 8.0, 58.8},           // ceiling, 0.98 of the rating
      {std::nullopt, 10, 0.0, 9.8},    // the ceiling wins over the floor
      {std::nullopt, 10, -3.0, 9.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cap.value_or(-1) << " " << c.rated << " " << c.batteryW);
    EXPECT_NEAR(nextCap(c.cap, c.rated, c.batteryW), c.expected, 1e-9);
  }
}

// A duty set alternating in and out of the band every second: the battery
// charges at `inBandW` while the set is in the band and drains at `outW`
// while it runs. With a publication every 16 s the gauge's moment falls on
// the same phase each time, here the draining one, and stepping on that one
// reading took the cap down 2 W a publication to its floor. The mean of the
// window's readings holds the cap while the battery gains on balance, and
// raises it while it gains briskly.
TEST(CapStep, AlternatingPhasesNoLongerRatchetTheCapDown) {
  struct Case {
    double inBandW;
    double outW;
    double oneMomentCap;  // after ten publications, stepping on the moment
    double meanCap;       // after ten publications, stepping on the mean
  };
  const Case cases[] = {
      {8.0, -6.0, 10.0, 25.6},    // +1 W on balance: held
      {14.0, -2.0, 10.0, 29.4},   // +6 W on balance: up 1 W a publication to 0.98 x 30 W
      {4.0, -8.0, 10.0, 10.0},    // -2 W on balance: down, as it should
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inBandW << " / " << c.outW);
    std::optional<double> oneMoment;
    DutyState s;
    s.effectiveCap = 25.6;
    oneMoment = 25.6;
    for (int publication = 0; publication < 10; ++publication) {
      for (int second = 1; second <= 16; ++second) {
        noteFlowReading(s.capFlow, second % 2 == 0 ? c.outW : c.inBandW, 0.0);
      }
      oneMoment = nextCap(oneMoment, 30, c.outW);
      capStep(s, 30, c.outW);
      EXPECT_EQ(s.capFlow.battery.count, 0);  // every step opens a new window
    }
    EXPECT_NEAR(*oneMoment, c.oneMomentCap, 1e-9);
    EXPECT_NEAR(*s.effectiveCap, c.meanCap, 1e-9);
  }
}

TEST(CapStep, WithoutReadingsStepsOnThePublicationsOwn) {
  DutyState s;
  capStep(s, 60, -1.0);
  EXPECT_NEAR(*s.effectiveCap, 53.2, 1e-9);
  capStep(s, 60, 6.0);
  EXPECT_NEAR(*s.effectiveCap, 54.2, 1e-9);
}

// The controller's fast tick on the simulated machine.
struct FastTickWorld {
  FastTickWorld() : platform(sim::defaultMachine()), g(startUp(platform)), w(platform, g) {
    w.matchCharger = true;
    w.lastPower = readPower(platform.power());
  }
  bool background(int32_t pid) { return platform.machine().process(pid)->background; }

  sim::SimPlatform platform;
  Globals g;
  Warden w;
};

TEST(FastTick, LeavingACReleasesASetInTheBand) {
  FastTickWorld t;
  ASSERT_TRUE(t.w.lastPower && t.w.lastPower->acAttached && t.w.lastPower->adapter);
  t.w.dutyState.duty = 1.0;
  t.w.dutyState.dutySet = unstamped({461, 470});
  t.w.dutyState.dutyCount = 3;
  t.w.dutyState.effectiveCap = 20.0;
  t.w.dutyState.dutyPhase = 4;
  t.w.fastTick();  // phase 4 of a cycle at full duty: the set enters the band
  ASSERT_TRUE(t.w.dutyState.dutyDemoted);
  EXPECT_TRUE(t.background(461) && t.background(470));
  EXPECT_EQ(t.w.throttled.pids(), (PidSet{461, 470}));

  t.w.lastPower->acAttached = false;
  t.w.fastTick();
  EXPECT_FALSE(t.background(461) || t.background(470));
  EXPECT_TRUE(t.w.throttled.empty());
  EXPECT_FALSE(t.w.dutyState.dutyDemoted);
  EXPECT_EQ(t.w.dutyState.duty, 0.0);
  EXPECT_EQ(t.w.dutyState.dutyCount, 1);
  EXPECT_FALSE(t.w.dutyState.effectiveCap);
  EXPECT_EQ(t.w.dutyState.dutyPhase, 5);  // the phase does not advance while inactive
}

TEST(FastTick, InactiveWhileRunningNormallyChangesNothing) {
  struct Case {
    const char* what;
    void (*make)(FastTickWorld&);
  };
  const Case cases[] = {
      {"on battery", [](FastTickWorld& t) { t.w.lastPower->acAttached = false; }},
      {"no adapter", [](FastTickWorld& t) { t.w.lastPower->adapter.reset(); }},
      {"no reading", [](FastTickWorld& t) { t.w.lastPower.reset(); }},
      {"switched off", [](FastTickWorld& t) { t.w.matchCharger = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FastTickWorld t;
    t.w.dutyState.duty = 0.3;
    t.w.dutyState.dutySet = unstamped({461});
    t.w.dutyState.dutyCount = 3;
    t.w.dutyState.effectiveCap = 20.0;
    t.w.dutyState.dutyPhase = 12;  // past the band for duty 0.3
    c.make(t);
    t.w.fastTick();
    EXPECT_EQ(t.w.dutyState.duty, 0.3);
    EXPECT_EQ(t.w.dutyState.dutyCount, 3);
    EXPECT_EQ(t.w.dutyState.effectiveCap, 20.0);
    EXPECT_EQ(t.w.dutyState.dutyPhase, 12);
    EXPECT_TRUE(t.platform.machine().backgroundLog.empty());
  }
}

TEST(CapStepOnTheController, OnlyWhileMatchingOnACWithARating) {
  struct Case {
    const char* what;
    bool match;
    bool ac;
    bool adapter;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"acts", true, true, true, 30 * 0.92 - 2.0},
      {"Match Charger off", false, true, true, std::nullopt},
      {"on battery", true, false, true, std::nullopt},
      {"no rating", true, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FastTickWorld t;
    t.w.matchCharger = c.match;
    Power p = *t.w.lastPower;
    p.acAttached = c.ac;
    if (!c.adapter) p.adapter.reset();
    p.batteryW = -3.0;
    t.w.capStep(p);
    EXPECT_EQ(t.w.dutyState.effectiveCap.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_NEAR(*t.w.dutyState.effectiveCap, *c.expected, 1e-9);
    }
  }
}

// The power tick's readings while Match Charger acts make the cap's window;
// the cap step at a publication moves on their mean and opens a new one.
TEST(CapStepOnTheController, StepsOnTheMeanOfTheReadingsWhileMatching) {
  FastTickWorld t;
  const Power charging = [&] {
    Power p = *t.w.lastPower;
    p.batteryW = 8.0;
    return p;
  }();
  Power draining = charging;
  draining.batteryW = -6.0;
  Power onBattery = draining;
  onBattery.acAttached = false;
  onBattery.batteryW = -30.0;

  t.w.matchCharger = false;
  t.w.noteCapReading(draining);  // not matching: not noted
  t.w.matchCharger = true;
  t.w.noteCapReading(onBattery);  // nothing to match on battery
  for (int i = 0; i < 4; ++i) {
    t.w.noteCapReading(charging);
    t.w.noteCapReading(draining);
  }
  EXPECT_EQ(t.w.dutyState.capFlow.battery.count, 8);
  t.w.capStep(draining);  // +1 W on balance: the default cap holds
  EXPECT_NEAR(*t.w.dutyState.effectiveCap, 30 * 0.92, 1e-9);
  EXPECT_EQ(t.w.dutyState.capFlow.battery.count, 0);

  t.w.noteCapReading(draining);
  t.w.matchCharger = false;
  t.w.releaseDuty();  // what switching Match Charger off does
  EXPECT_FALSE(meanFlow(t.w.dutyState.capFlow));
  EXPECT_FALSE(t.w.dutyState.effectiveCap);
}

}  // namespace
}  // namespace ww
