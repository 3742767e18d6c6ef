// A pid the governor holds that a new process takes over, on the simulated
// laptop in virtual time: the new process is never released, throttled or
// moved as the old one was, by Eco Mode, by Match Charger's phases or its
// quota, or at mode off; it is judged as a candidate on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/warden.h"
#include "platform/sim/sim_platform.h"
#include "procs/process_table.h"

namespace ww {
namespace {

using std::chrono::milliseconds;

constexpr int kTicksPerSecond = 10;

struct Laptop {
  Laptop() : platform(sim::defaultMachine()), g(startUp(platform)), w(platform, g) {}
  sim::Machine& machine() { return platform.machine(); }

  void launch() {
    w.updatePower();
    w.updateThrottling();
  }
  // A tenth of a second, as the application's timers cut it.
  void step() {
    platform.clock().sleepFor(milliseconds(100));
    ++ticks;
    w.fastTick();
    if (ticks % kTicksPerSecond == 0) {
      w.updatePower();
      w.updateThrottling();
    }
  }
  void run(double seconds) {
    for (int i = 0; i < seconds * kTicksPerSecond; ++i) step();
  }

  // `pid` exits and a new process takes it: a child of `ppid`, with this
  // CPU power (none: no energy reading), in the band or not by itself.
  // Its start stamp.
  uint64_t reuse(int32_t pid, int32_t ppid, std::optional<double> watts, bool inBand) {
    sim::Process next;
    next.ppid = ppid;
    next.uid = machine().uid;
    next.name = "newcomer";
    next.exePath = "/usr/bin/newcomer";
    next.watts = watts;
    EXPECT_TRUE(machine().reusePid(pid, next));
    machine().process(pid)->background = inBand;
    // The application that had the pid has quit.
    std::erase_if(machine().apps, [pid](const RunningApp& a) { return a.pid == pid; });
    logFrom = machine().backgroundLog.size();
    quotaLogFrom = machine().quotaLog.size();
    return machine().process(pid)->started;
  }

  // Every call on `pid` since the reuse was refused as naming another process.
  bool everyCallSinceWasRefused(int32_t pid) {
    const sim::Machine& m = machine();
    for (size_t i = logFrom; i < m.backgroundLog.size(); ++i) {
      if (m.backgroundLog[i].pid == pid && m.backgroundLog[i].error != ESRCH) return false;
    }
    for (size_t i = quotaLogFrom; i < m.quotaLog.size(); ++i) {
      if (m.quotaLog[i].pid == pid && m.quotaLog[i].error != ESRCH) return false;
    }
    return true;
  }

  sim::SimPlatform platform;
  Globals g;
  Warden w;
  long ticks = 0;
  size_t logFrom = 0;
  size_t quotaLogFrom = 0;
};

constexpr int32_t kMail = 430;   // a background application, throttled by Eco Mode
constexpr int32_t kSafari = 410; // frontmost: its tree is never a candidate
constexpr int32_t kSlack = 420;  // a background application
constexpr int32_t kRustc = 461;  // the heaviest tool: Match Charger's first choice

TEST(ReusedPid, EcoModeJudgesTheNewProcessOnItsOwnAndNeverReleasesIt) {
  struct Case {
    const char* what;
    int32_t parent;
    bool inBandByItself;
    bool candidate;  // the new process belongs to a background application's tree
  };
  const Case cases[] = {
      {"in the front application's tree, in the band by itself", kSafari, true, false},
      {"in the front application's tree, outside the band", kSafari, false, false},
      {"in a background application's tree", kSlack, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Laptop t;
    t.w.eco = true;
    t.launch();
    ASSERT_TRUE(t.w.throttled.contains(kMail));
    const uint64_t stamp = t.reuse(kMail, c.parent, 0.4, c.inBandByItself);

    t.run(3);
    const sim::Process& now = *t.machine().process(kMail);
    if (c.candidate) {
      // Throttled afresh, as itself.
      EXPECT_TRUE(now.background);
      EXPECT_EQ(t.w.throttled.find(kMail), (ProcId{kMail, stamp}));
    } else {
      EXPECT_EQ(now.background, c.inBandByItself);
      EXPECT_FALSE(t.w.throttled.contains(kMail));
      EXPECT_TRUE(t.everyCallSinceWasRefused(kMail));
    }
  }
}

TEST(ReusedPid, LeavingEcoModeLeavesTheNewProcessAsItWas) {
  Laptop t;
  t.w.eco = true;
  t.launch();
  ASSERT_TRUE(t.w.throttled.contains(kMail));
  t.reuse(kMail, kSafari, std::nullopt, /*inBand=*/true);
  t.w.toggleEco();  // off, before any tick has seen the new process
  EXPECT_TRUE(t.machine().process(kMail)->background);
  EXPECT_TRUE(t.w.throttled.empty());
  EXPECT_TRUE(t.everyCallSinceWasRefused(kMail));
}

// Match Charger's two actuators with a member's pid taken over mid-cycle by
// a process that uses no measurable power (never a candidate): nothing moves
// it, in the band or out of it, and the old member leaves the set at the
// next cycle start.
TEST(ReusedPid, MatchChargerNeverMovesTheNewProcessAsTheOldMember) {
  for (const MatchActuator actuator : {MatchActuator::kPhases, MatchActuator::kQuota}) {
    for (const bool inBandByItself : {false, true}) {
      SCOPED_TRACE(std::string(matchActuatorName(actuator)) +
                   (inBandByItself ? ", in the band by itself" : ", outside the band"));
      Laptop t;
      t.w.matchCharger = true;
      t.w.matchActuator = actuator;
      t.launch();
      // Until rustc is a member in the band.
      for (int i = 0; i < 600 * kTicksPerSecond && !t.w.throttled.contains(kRustc); ++i) {
        t.step();
      }
      ASSERT_TRUE(t.w.throttled.contains(kRustc));
      t.reuse(kRustc, kSafari, std::nullopt, inBandByItself);

      for (int i = 0; i < 10 * kTicksPerSecond; ++i) {
        t.step();
        const sim::Process& now = *t.machine().process(kRustc);
        ASSERT_EQ(now.background, inBandByItself) << "at tick " << t.ticks;
        ASSERT_FALSE(now.bandQuota) << "at tick " << t.ticks;
      }
      EXPECT_TRUE(t.everyCallSinceWasRefused(kRustc));
      // Some phase change or quota write did try the old member.
      EXPECT_TRUE(
          std::any_of(t.machine().backgroundLog.begin() + static_cast<ptrdiff_t>(t.logFrom),
                      t.machine().backgroundLog.end(),
                      [](const sim::BackgroundChange& c) { return c.pid == kRustc; }) ||
          std::any_of(t.machine().quotaLog.begin() + static_cast<ptrdiff_t>(t.quotaLogFrom),
                      t.machine().quotaLog.end(),
                      [](const sim::QuotaChange& c) { return c.pid == kRustc; }));
      for (const ProcId& p : t.w.dutyState.dutySet) EXPECT_NE(p.pid, kRustc);
      EXPECT_FALSE(t.w.throttled.contains(kRustc));
      for (const QuotaMember& m : t.w.quotaHold.members) EXPECT_NE(m.pid, kRustc);

      // Match Charger off: its release leaves the new process as it is.
      t.w.toggleMatch();
      t.run(1);
      EXPECT_EQ(t.machine().process(kRustc)->background, inBandByItself);
    }
  }
}

// A heavy process that takes a member's pid is a candidate of its own: it
// joins the set at a later cycle start as itself, and is then moved as any
// member is.
TEST(ReusedPid, MatchChargerTakesAHeavyNewProcessAsANewMember) {
  for (const MatchActuator actuator : {MatchActuator::kPhases, MatchActuator::kQuota}) {
    SCOPED_TRACE(std::string(matchActuatorName(actuator)));
    Laptop t;
    t.w.matchCharger = true;
    t.w.matchActuator = actuator;
    t.launch();
    for (int i = 0; i < 600 * kTicksPerSecond && !t.w.throttled.contains(kRustc); ++i) t.step();
    ASSERT_TRUE(t.w.throttled.contains(kRustc));
    const std::optional<ProcId> old = t.w.throttled.find(kRustc);
    const uint64_t stamp = t.reuse(kRustc, 460, 6.5, false);
    ASSERT_NE(old, (ProcId{kRustc, stamp}));

    bool joined = false;
    for (int i = 0; i < 60 * kTicksPerSecond && !joined; ++i) {
      t.step();
      const auto& set = t.w.dutyState.dutySet;
      joined = std::find(set.begin(), set.end(), ProcId{kRustc, stamp}) != set.end() &&
               t.w.throttled.contains(ProcId{kRustc, stamp});
    }
    ASSERT_TRUE(joined);
    EXPECT_TRUE(t.machine().process(kRustc)->background);
    for (const ProcId& p : t.w.dutyState.dutySet) EXPECT_NE(p, *old);
  }
}

// The kept applications leave Match Charger's duty set at once: a member
// whose pid a new process has taken leaves it without the new process
// being released.
TEST(ReusedPid, AKeptApplicationsReleaseLeavesTheNewProcessAsItWas) {
  Laptop t;
  t.w.matchCharger = true;
  constexpr int32_t kHelper = 421;  // Slack's renderer
  const ProcId member{kHelper, t.machine().process(kHelper)->started};
  t.w.dutyState.dutySet = {member};
  t.w.dutyState.dutyDemoted = true;
  ASSERT_TRUE(setBackground(t.platform.processes(), member, true).ok());
  t.w.throttled.insert(member);

  t.reuse(kHelper, kSlack, std::nullopt, /*inBand=*/true);
  // Inside Slack's directory, as the old helper was: kept with Slack.
  t.machine().process(kHelper)->exePath = "/Applications/Slack.app/Contents/MacOS/newcomer";
  t.machine().media = {{kSlack, MediaUse::kCapture}};  // Slack is on a call
  t.w.updateThrottling();
  EXPECT_TRUE(t.w.dutyState.dutySet.empty());
  EXPECT_FALSE(t.w.throttled.contains(kHelper));
  EXPECT_TRUE(t.machine().process(kHelper)->background);
  EXPECT_TRUE(t.everyCallSinceWasRefused(kHelper));
}

}  // namespace
}  // namespace ww
