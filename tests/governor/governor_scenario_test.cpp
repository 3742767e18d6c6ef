// The governor over minutes of virtual time on the simulated laptop, driven
// the way the application's timers drive it: the fast tick every 0.1 s, the
// power tick and the governor tick every second.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <set>

#include "app/warden.h"
#include "governor/duty_cycle.h"
#include "governor/duty_quota.h"
#include "governor/live_load.h"
#include "platform/sim/sim_platform.h"
#include "power/readers.h"
#include "procs/process_table.h"
#include "proc_ids.h"

namespace ww {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using std::chrono::milliseconds;

constexpr int kTicksPerSecond = 10;

struct Scenario {
  explicit Scenario(sim::Machine m) : platform(std::move(m)), g(startUp(platform)), w(platform, g) {}
  sim::Machine& machine() { return platform.machine(); }

  // What launch does before the timers start.
  void launch() {
    w.updatePower();
    w.updateThrottling();
  }

  // One tenth of a second; every tenth step also runs the one-second ticks.
  void step() {
    platform.clock().sleepFor(milliseconds(100));
    ++ticks;
    if (script) script(*this);
    w.fastTick();
    if (ticks % kTicksPerSecond == 0) {
      w.updatePower();
      w.updateThrottling();
    }
  }

  // Virtual seconds since launch.
  double seconds() const { return static_cast<double>(ticks) / kTicksPerSecond; }

  sim::SimPlatform platform;
  Globals g;
  Warden w;
  std::function<void(Scenario&)> script;
  long ticks = 0;
};

// The gauge of a laptop on a 30 W charger that still drains 10 W from its
// battery: a new publication every 16 s, whatever the processes do.
void drainingGauge(Scenario& s) {
  const auto seq = static_cast<int64_t>(1 + std::floor(s.seconds() / 16.0 + 1e-9));
  auto& battery = s.machine().battery;
  battery.insert_or_assign("Voltage", Value(12600));
  battery.insert_or_assign("InstantAmperage", Value(-800));
  battery.insert_or_assign("Amperage", Value(-800));
  battery.insert_or_assign("PowerTelemetryData",
                           Value::dict({{"SystemLoad", Value(37580)},
                                        {"BatteryPower", Value(-10080)},
                                        {"SystemPowerIn", Value(27500)},
                                        {"SystemVoltageIn", Value(20150)},
                                        {"SystemCurrentIn", Value(1365)},
                                        {"SystemLoadAccumulatorCount", Value(seq)}}));
}

std::set<int32_t> inBand(sim::Machine& m) {
  std::set<int32_t> pids;
  for (const auto& p : m.processes) {
    if (p.background) pids.insert(p.pid);
  }
  return pids;
}

TEST(GovernorScenario, MatchChargerOnAWeakChargerLowersItsCapAndRecruits) {
  sim::Machine m = sim::defaultMachine();
  // Enough power that no candidate drops below the floor while slowed:
  // cargo shares its group's budget with rustc and keeps 0.5 / 7 of its power.
  m.process(450)->watts = 0.5;
  m.process(460)->watts = 0.5;
  Scenario s(std::move(m));
  s.script = drainingGauge;
  drainingGauge(s);
  s.w.matchCharger = true;
  s.launch();

  std::vector<double> caps;
  std::vector<size_t> setSizes;  // at each cycle start, when it changed
  size_t candidates = 0;
  while (s.seconds() < 60.0) {
    const int phase = s.w.dutyState.dutyPhase;
    const int countBefore = s.w.dutyState.dutyCount;
    s.step();
    const DutyState& d = s.w.dutyState;

    if (d.effectiveCap && (caps.empty() || caps.back() != *d.effectiveCap)) {
      caps.push_back(*d.effectiveCap);
    }
    if (phase == 0 && (setSizes.empty() || setSizes.back() != d.dutySet.size())) {
      setSizes.push_back(d.dutySet.size());
    }
    if (d.dutyCount > countBefore) {
      // The wanted size grows only at a cycle start while saturated.
      const double error = controlLoad(s.w.live) - dutyCap(d, 30);
      EXPECT_EQ(phase, 0);
      EXPECT_GT(d.duty, 0.97) << "at " << s.seconds() << " s";
      EXPECT_GT(error, 1.0) << "at " << s.seconds() << " s";
    }
    // Members are in the background band exactly while the set is demoted,
    // and nothing else is.
    const std::set<int32_t> members = pidSetOf(d.dutySet);
    ASSERT_EQ(inBand(s.machine()), d.dutyDemoted ? members : std::set<int32_t>{})
        << "at " << s.seconds() << " s, phase " << phase;
    ASSERT_EQ(std::set<int32_t>(s.w.throttled.begin(), s.w.throttled.end()),
              d.dutyDemoted ? members : std::set<int32_t>{});
    candidates = std::max(candidates, d.dutySet.size());
  }

  // Publications at 0, 16, 32 and 48 s, the battery discharging at each.
  EXPECT_THAT(caps, ElementsAre(DoubleNear(25.6, 1e-9), DoubleNear(23.6, 1e-9),
                                DoubleNear(21.6, 1e-9), DoubleNear(19.6, 1e-9)));
  // No candidates before the first measured second, then one, then two more
  // per cycle up to every candidate of the machine.
  const size_t all = s.w.matchCandidates(snapshot(s.platform.processes())).size();
  EXPECT_EQ(all, 9U);
  EXPECT_THAT(setSizes, ElementsAre(0, 1, 3, 5, 7, 9));
  EXPECT_EQ(s.w.dutyState.duty, 1.0);
  EXPECT_TRUE(s.w.dutyState.dutyDemoted);
  EXPECT_THAT(s.w.listItem.title,
              ::testing::EndsWith("W cap (auto)  \xC2\xB7  100% duty on 9 procs  (saturated "
                                  "\xE2\x80\x94 recruiting)"));

  // Switching Match Charger off hands everything back.
  s.w.releaseDuty();
  s.w.restoreAll();
  s.w.matchCharger = false;
  EXPECT_TRUE(inBand(s.machine()).empty());
  EXPECT_TRUE(s.w.throttled.empty());
  EXPECT_EQ(s.w.dutyState.duty, 0.0);
  EXPECT_EQ(s.w.dutyState.dutyCount, 1);
  EXPECT_FALSE(s.w.dutyState.effectiveCap);
  const size_t calls = s.machine().backgroundLog.size();
  for (int i = 0; i < 30; ++i) s.step();
  EXPECT_EQ(s.machine().backgroundLog.size(), calls);
  EXPECT_EQ(s.w.listItem.title, "Idle \xE2\x80\x94 nothing throttled");
}

// Match Charger on the simulated laptop itself: about 34 W of load against
// the 30 W its charger gives, a gauge that publishes the load averaged over
// each 16 s, and a battery that takes what the charger gives beyond the load.
// The duty set spends about 70 % of each cycle in the band, and the power
// tick, once a second, reads the battery on the same two phases of every
// cycle, both outside the band. The cap must still settle where the battery
// neither drains nor charges briskly (stepping on the moments it left the
// charger's surplus in the battery, 7 W of it), and the baseline must come
// out as what the laptop draws outside its CPU and GPU.
TEST(GovernorScenario, MatchChargerOnTheLaptopSettlesAtTheCharger) {
  sim::Machine m = sim::defaultMachine();
  m.laptop.chargerWatts = 30.0;
  const double outsideSoC = m.laptop.baseWatts + m.laptop.panelSpanWatts * m.brightness;
  Scenario s(std::move(m));
  s.w.matchCharger = true;
  s.launch();
  std::optional<sim::EnergyTotals> settled;
  bool swung = false;
  while (s.seconds() < 600.0) {
    s.step();
    if (!settled && s.seconds() >= 300.0) settled = s.machine().laptop.energy;
    if (settled) swung = swung || (s.w.dutyState.duty > 0.2 && s.w.dutyState.duty < 0.8);
  }
  ASSERT_TRUE(settled);
  EXPECT_TRUE(swung);
  const double flowW = (s.machine().laptop.energy.batteryJ - settled->batteryJ) / 300.0;
  EXPECT_GT(flowW, kDischargingBelowW);
  EXPECT_LE(flowW, kChargingAboveW);
  ASSERT_TRUE(s.w.live.nonSoCBaseline);
  EXPECT_NEAR(*s.w.live.nonSoCBaseline, outsideSoC, 0.2);
}

TEST(GovernorScenario, EcoModeFollowsTheFrontmostApplication) {
  Scenario s(sim::defaultMachine());
  s.w.eco = true;
  s.launch();
  for (int i = 0; i < 30; ++i) s.step();
  const std::set<int32_t> safari = {410, 411};
  const std::set<int32_t> slack = {420, 421, 422};
  const std::set<int32_t> throttled = inBand(s.machine());
  EXPECT_TRUE(std::includes(throttled.begin(), throttled.end(), slack.begin(), slack.end()));
  EXPECT_EQ(throttled.count(410) + throttled.count(411), 0U);

  // Slack comes to the front between two governor ticks.
  s.machine().frontPid = 420;
  const size_t calls = s.machine().backgroundLog.size();
  for (int i = 0; i < kTicksPerSecond; ++i) s.step();
  std::set<std::pair<int32_t, bool>> changes;
  for (size_t i = calls; i < s.machine().backgroundLog.size(); ++i) {
    const auto& c = s.machine().backgroundLog[i];
    EXPECT_EQ(c.error, 0);
    changes.emplace(c.pid, c.value != 0);
  }
  EXPECT_EQ(changes, (std::set<std::pair<int32_t, bool>>{
                         {410, true}, {411, true}, {420, false}, {421, false}, {422, false}}));
  std::set<int32_t> expected = throttled;
  for (const int32_t pid : slack) expected.erase(pid);
  expected.insert(safari.begin(), safari.end());
  EXPECT_EQ(inBand(s.machine()), expected);

  // Seconds with the same candidates make no system call.
  const size_t settled = s.machine().backgroundLog.size();
  for (int i = 0; i < 5 * kTicksPerSecond; ++i) s.step();
  EXPECT_EQ(s.machine().backgroundLog.size(), settled);

  s.w.restoreAll();
  EXPECT_TRUE(inBand(s.machine()).empty());
}

// ---- the quota actuator on the simulated laptop ----

// Every process the machine has under a quota now.
std::set<int32_t> underQuota(sim::Machine& m) {
  std::set<int32_t> pids;
  for (const auto& p : m.processes) {
    if (p.bandQuota) pids.insert(p.pid);
  }
  return pids;
}

std::set<int32_t> heldMembers(const Warden& w) {
  std::set<int32_t> pids;
  for (const QuotaMember& m : w.quotaHold.members) pids.insert(m.pid);
  return pids;
}

// Peak to peak of the machine's load over the fast ticks of `seconds`.
double loadRange(Scenario& s, double seconds) {
  double lo = 1e9, hi = -1e9;
  for (int i = 0; i < seconds * kTicksPerSecond; ++i) {
    s.step();
    const double load = s.machine().laptopLoadWatts();
    lo = std::min(lo, load);
    hi = std::max(hi, load);
  }
  return hi - lo;
}

// Match Charger on with the quota actuator chosen, before the launch.
void chooseQuota(Scenario& s) {
  s.w.matchCharger = true;
  s.w.matchActuator = MatchActuator::kQuota;
}

TEST(GovernorScenario, TheQuotaHoldsTheSetInTheBandAndWritesOnlyWhatChanged) {
  Scenario s(sim::defaultMachine());
  chooseQuota(s);
  s.launch();
  size_t joins = 0;  // members added to the hold at a cycle start
  while (s.seconds() < 90.0) {
    const int phase = s.w.dutyState.dutyPhase;
    const std::set<int32_t> before = heldMembers(s.w);
    const size_t logBefore = s.machine().quotaLog.size();
    s.step();
    const std::set<int32_t> members = heldMembers(s.w);
    // The members are in the band, under their quota, and recorded, on
    // every tick; nothing else is.
    ASSERT_EQ(inBand(s.machine()), members) << "at " << s.seconds() << " s";
    ASSERT_EQ(underQuota(s.machine()), members) << "at " << s.seconds() << " s";
    ASSERT_EQ(std::set<int32_t>(s.w.throttled.begin(), s.w.throttled.end()), members);
    for (size_t i = logBefore; i < s.machine().quotaLog.size(); ++i) {
      const sim::QuotaChange& c = s.machine().quotaLog[i];
      EXPECT_EQ(c.error, 0);
      if (c.entered) {
        // Moves only where the set changes: at a cycle start, for a joiner.
        EXPECT_EQ(phase, 0) << "pid " << c.pid << " at " << s.seconds() << " s";
        EXPECT_EQ(before.count(c.pid), 0U);
        ++joins;
      }
    }
  }
  EXPECT_FALSE(heldMembers(s.w).empty());
  EXPECT_GT(s.w.dutyState.duty, 0.0);
  EXPECT_GE(joins, heldMembers(s.w).size());
  // The phases never ran: no call put a process into the band by itself.
  for (const sim::BackgroundChange& c : s.machine().backgroundLog) EXPECT_EQ(c.value, 0) << c.pid;
  // Each write changed the quota of its process.
  std::map<int32_t, double> last;
  for (const sim::QuotaChange& c : s.machine().quotaLog) {
    if (const auto it = last.find(c.pid); it != last.end() && !c.entered) {
      EXPECT_NE(it->second, c.cpus) << c.pid;
    }
    last[c.pid] = c.cpus;
  }
  // Writes come with the duty's moves, not with every tick.
  EXPECT_LT(s.machine().quotaLog.size(), static_cast<size_t>(s.ticks) / 4);
  // The drain has stopped.
  EXPECT_GT(s.machine().laptopChargerWatts() - s.machine().laptopLoadWatts(), -0.5);
}

// At the same duty and set the phases move the set into the band and out of
// it every second, and the load swings by the set's excess; the quota holds
// it steady.
TEST(GovernorScenario, TheQuotaKeepsTheLoadSteadyWhereThePhasesSwing) {
  const auto halfDuty = [](Scenario& s) {
    s.w.dutyState.duty = 0.5;
    s.w.dutyState.dutyCount = 3;
  };
  Scenario phases(sim::defaultMachine());
  phases.w.matchCharger = true;
  phases.script = halfDuty;
  phases.launch();
  for (int i = 0; i < 30 * kTicksPerSecond; ++i) phases.step();
  Scenario quota(sim::defaultMachine());
  chooseQuota(quota);
  quota.script = halfDuty;
  quota.launch();
  for (int i = 0; i < 30 * kTicksPerSecond; ++i) quota.step();
  ASSERT_EQ(quota.w.quotaHold.members.size(), 3U);
  const double phasesRange = loadRange(phases, 30.0);
  const double quotaRange = loadRange(quota, 30.0);
  EXPECT_GT(phasesRange, 4.0);
  EXPECT_LT(quotaRange, phasesRange / 4) << "phases " << phasesRange << " W";
}

// Whichever way the set is let go, no process keeps a quota.
TEST(GovernorScenario, NoQuotaIsLeftBehind) {
  struct Case {
    const char* what;
    std::function<void(Scenario&)> release;
    int ticksAfter;
  };
  const Case cases[] = {
      {"Match Charger switched off", [](Scenario& s) { s.w.toggleMatch(); }, 20},
      // The application ends right after it.
      {"restoreAll (quit, a signal)", [](Scenario& s) { s.w.restoreAll(); }, 0},
      {"the charger pulled", [](Scenario& s) { s.machine().plugCharger(false); }, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s(sim::defaultMachine());
    chooseQuota(s);
    s.launch();
    for (int i = 0; i < 30 * kTicksPerSecond; ++i) s.step();
    ASSERT_FALSE(underQuota(s.machine()).empty());
    c.release(s);
    for (int i = 0; i < c.ticksAfter; ++i) s.step();
    EXPECT_TRUE(underQuota(s.machine()).empty());
    EXPECT_TRUE(inBand(s.machine()).empty());
    EXPECT_TRUE(s.w.throttled.empty());
  }
}

TEST(GovernorScenario, SwitchingTheActuatorHandsTheSetOverAtTheNextCycleStart) {
  Scenario s(sim::defaultMachine());
  chooseQuota(s);
  s.launch();
  for (int i = 0; i < 30 * kTicksPerSecond; ++i) s.step();
  ASSERT_FALSE(underQuota(s.machine()).empty());

  s.w.chooseMatchActuator(MatchActuator::kPhases);
  EXPECT_EQ(*s.machine().settings["matchActuator"].asString(), "phases");
  while (s.w.dutyState.dutyPhase != 0) s.step();
  s.step();  // the cycle start
  EXPECT_TRUE(underQuota(s.machine()).empty());
  EXPECT_TRUE(heldMembers(s.w).empty());
  const size_t calls = s.machine().backgroundLog.size();
  const size_t writes = s.machine().quotaLog.size();
  for (int i = 0; i < 10 * kTicksPerSecond; ++i) {
    s.step();
    const std::set<int32_t> members = pidSetOf(s.w.dutyState.dutySet);
    ASSERT_EQ(inBand(s.machine()), s.w.dutyState.dutyDemoted ? members : std::set<int32_t>{});
  }
  EXPECT_GT(s.machine().backgroundLog.size(), calls);  // the phases run
  EXPECT_EQ(s.machine().quotaLog.size(), writes);

  s.w.chooseMatchActuator(MatchActuator::kQuota);
  while (s.w.dutyState.dutyPhase != 0) s.step();
  s.step();
  EXPECT_EQ(inBand(s.machine()), heldMembers(s.w));
  EXPECT_EQ(underQuota(s.machine()), heldMembers(s.w));
  EXPECT_FALSE(s.w.dutyState.dutySet.empty());
}

TEST(GovernorScenario, WithoutABudgetTheQuotaChoiceRunsThePhases) {
  sim::Machine m = sim::defaultMachine();
  m.bandWithoutBudget = "lower priority only (no CPU budget here)";
  Scenario s(std::move(m));
  chooseQuota(s);
  s.launch();
  EXPECT_EQ(s.w.runningActuator(), MatchActuator::kPhases);
  bool entered = false;
  for (int i = 0; i < 30 * kTicksPerSecond; ++i) {
    s.step();
    entered = entered || s.w.dutyState.dutyDemoted;
    const std::set<int32_t> members = pidSetOf(s.w.dutyState.dutySet);
    ASSERT_EQ(inBand(s.machine()), s.w.dutyState.dutyDemoted ? members : std::set<int32_t>{});
  }
  EXPECT_TRUE(entered);
  EXPECT_TRUE(s.machine().quotaLog.empty());
}


// Held down, a heavy member measures light; ranked by that it would leave the
// set at the next cycle start, run free and come back. The quota ranks it by
// what it would draw unheld, so the set stays put. (Ranked by what they
// measure, the members change at every cycle start here: 30 times a minute.)
TEST(GovernorScenario, AHeldMemberKeepsItsPlaceInTheSet) {
  Scenario s(sim::defaultMachine());
  chooseQuota(s);
  s.launch();
  for (int i = 0; i < 60 * kTicksPerSecond; ++i) s.step();
  int changes = 0;
  std::vector<ProcId> set = s.w.dutyState.dutySet;
  for (int i = 0; i < 60 * kTicksPerSecond; ++i) {
    s.step();
    if (s.w.dutyState.dutySet != set) ++changes;
    set = s.w.dutyState.dutySet;
    ASSERT_EQ(heldMembers(s.w).count(461), 1U) << "rustc, the heaviest, at " << s.seconds() << " s";
  }
  EXPECT_LT(changes, 10);
}

}  // namespace
}  // namespace ww
