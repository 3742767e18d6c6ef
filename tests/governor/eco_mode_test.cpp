/*
 * Tests the eco pass at two levels. The planning function is fed hand-built tables, which fix what
 * it throttles and releases for given candidates and a recorded set. The governor pass then runs
 * on a simulated machine, and the tests compare two views of the result: the set the warden has
 * recorded, and the band flags and call log kept by the machine. The two can differ when a call
 * fails, so several tests check both. Passes build on each other, since each starts from the set
 * the previous one left.
 */
#include "governor/eco_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/warden.h"
#include "platform/sim/sim_platform.h"
#include "procs/process_table.h"
#include "proc_ids.h"

namespace ww {
namespace {

using Pids = std::vector<int32_t>;

TEST(EcoPlan, ThrottlesNewCandidatesAndReleasesTheRest) {
  struct Case {
    const char* what;
    Pids candidates;
    PidSet throttled;
    Pids throttle;
    Pids release;
  };
  // The throttle list keeps the candidates' order, while the release list comes in ascending pid
  // order: with 5, 10 and 30 throttled and 30 and 40 listed, 40 goes in, then 5 and 10 come out.
  const Case cases[] = {
      {"from nothing", {30, 10, 20}, {}, {30, 10, 20}, {}},
      {"unchanged", {30, 10}, {10, 30}, {}, {}},
      {"changed", {30, 40}, {10, 30, 5}, {40}, {5, 10}},
      {"no candidates", {}, {7, 3}, {}, {3, 7}},
      {"listed twice", {8, 8}, {}, {8}, {}},
      {"listed twice, one stale", {8, 8}, {8, 9}, {}, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessTable candidates;
    for (const int32_t pid : c.candidates) candidates.push_back({pid, 1, "p"});
    StampedPidSet throttled;
    // Neither side has a start time here, so entries match by pid alone.
    for (const int32_t pid : c.throttled) throttled.insert({pid, std::nullopt});
    const EcoPlan plan = planEcoPass(candidates, throttled);
    EXPECT_EQ(pidsOf(plan.throttle), c.throttle);
    EXPECT_EQ(pidsOf(plan.release), c.release);
  }
}

// Each candidate and throttled process as pid and start time: a throttled
// pid whose candidate started at another time names another process.
TEST(EcoPlan, APidThatNamesAnotherProcessIsReleasedAsTheOldAndJudgedAsTheNew) {
  struct Case {
    const char* what;
    std::vector<ProcId> candidates;
    std::vector<ProcId> throttled;
    std::vector<ProcId> throttle;
    std::vector<ProcId> release;
  };
  // A missing start time matches only another missing one: pid 10 recorded without a start time
  // and now listed with 5 is released under the old identity and throttled under the new.
  const Case cases[] = {
      {"same process", {{10, 5}}, {{10, 5}}, {}, {}},
      {"reused, still a candidate", {{10, 9}, {20, 1}}, {{10, 5}, {20, 1}}, {{10, 9}}, {{10, 5}}},
      {"reused, no longer a candidate", {{20, 1}}, {{10, 5}, {20, 1}}, {}, {{10, 5}}},
      {"no start time on either side", {{10, std::nullopt}}, {{10, std::nullopt}}, {}, {}},
      {"a start time appears", {{10, 5}}, {{10, std::nullopt}}, {{10, 5}}, {{10, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessTable candidates;
    for (const ProcId& p : c.candidates) candidates.push_back({p.pid, 1, "p", p.startTicks});
    StampedPidSet throttled;
    for (const ProcId& p : c.throttled) throttled.insert(p);
    const EcoPlan plan = planEcoPass(candidates, throttled);
    // Whole identities are compared, because a reused pid 10 stands in both lists and only the
    // start times, 9 and 5, tell them apart.
    EXPECT_EQ(plan.throttle, c.throttle);
    EXPECT_EQ(plan.release, c.release);
  }
}

// The governor tick on the built-in simulated laptop: Safari in front,
// Slack, Mail and Terminal (with its tools) in the background, Spotify kept.
struct Governor {
  Governor() : platform(sim::defaultMachine()), g(startUp(platform)), w(platform, g) {}
  sim::Machine& machine() { return platform.machine(); }
  // Reads the flags on the simulated processes, not the warden's record, so that a test can hold
  // one against the other.
  PidSet inBand() {
    PidSet pids;
    for (const auto& p : machine().processes) {
      if (p.background) pids.insert(p.pid);
    }
    return pids;
  }
  size_t ecoCandidates() { return w.throttleCandidates(snapshot(platform.processes())).size(); }
  // The clock moves before the pass, so two successive passes have a second between their energy
  // readings.
  void tick() {
    platform.clock().sleepFor(std::chrono::seconds(1));
    w.updateThrottling();
  }

  // Members are initialised in declaration order: startUp needs the platform and the warden takes
  // both, so this order must stay.
  sim::SimPlatform platform;
  Globals g;
  Warden w;
};

// The titles with 10 and 9 processes depend on this set, so a change to the default machine's
// background processes has to be carried over to both.
const PidSet kBackgroundTrees = {420, 421, 422, 430, 450, 451, 452, 460, 461, 470};

TEST(UpdateThrottling, IdleTouchesNothingButStillMeasures) {
  Governor t;
  t.w.updateThrottling();
  EXPECT_EQ(t.w.listItem.title, "Idle \xE2\x80\x94 nothing throttled");
  EXPECT_TRUE(t.machine().backgroundLog.empty());
  EXPECT_TRUE(t.w.top.lastEnergyAt.has_value());
  t.tick();
  EXPECT_FALSE(t.w.top.pidWatts.empty());
}

TEST(UpdateThrottling, DryRunCountsAndChangesNothing) {
  struct Case {
    bool eco;
    bool match;
    std::string prefix;
  };
  // With both modes on, eco decides the title and which candidates are counted.
  for (const Case& c : {Case{true, false, "Would throttle: "}, Case{true, true, "Would throttle: "},
                        Case{false, true, "Match Charger: would consider "}}) {
    SCOPED_TRACE(c.prefix);
    Governor t;
    t.w.dryRun = true;
    t.w.eco = c.eco;
    t.w.matchCharger = c.match;
    t.w.updateThrottling();
    t.tick();  // the second tick has measured watts for Match Charger
    const size_t count = c.eco ? t.ecoCandidates()
                               : t.w.matchCandidates(snapshot(t.platform.processes())).size();
    EXPECT_GT(count, 0U);
    EXPECT_EQ(t.w.listItem.title, c.prefix + std::to_string(count) + " processes (dry run)");
    EXPECT_TRUE(t.machine().backgroundLog.empty());
    EXPECT_TRUE(t.w.throttled.empty());
  }
}

TEST(UpdateThrottling, EcoKeepsTheCandidatesInTheBandWithoutRepeatCalls) {
  Governor t;
  t.w.eco = true;
  t.w.updateThrottling();
  EXPECT_EQ(t.inBand(), kBackgroundTrees);
  EXPECT_EQ(t.w.throttled.pids(), kBackgroundTrees);
  EXPECT_EQ(t.w.listItem.title, "Throttled to E-cores: 10 processes");
  const size_t calls = t.machine().backgroundLog.size();
  EXPECT_EQ(calls, kBackgroundTrees.size());
  t.tick();
  EXPECT_EQ(t.machine().backgroundLog.size(), calls);
}

TEST(UpdateThrottling, ARefusedCandidateIsNotCountedAndIsRetried) {
  Governor t;
  t.w.eco = true;
  // The refused pid is not recorded, so the next plan sees it as new: ten calls in the first pass,
  // then exactly one more, for 430.
  t.machine().process(430)->refuseWith = 1;  // EPERM
  t.w.updateThrottling();
  EXPECT_EQ(t.w.throttled.count(430), 0U);
  EXPECT_EQ(t.w.listItem.title, "Throttled to E-cores: 9 processes");
  const size_t calls = t.machine().backgroundLog.size();
  t.tick();
  ASSERT_EQ(t.machine().backgroundLog.size(), calls + 1);
  EXPECT_EQ(t.machine().backgroundLog.back().pid, 430);
  t.machine().process(430)->refuseWith.reset();
  t.tick();
  EXPECT_EQ(t.w.throttled.pids(), kBackgroundTrees);
}

TEST(UpdateThrottling, WithoutAFrontmostApplicationEcoReleasesEverything) {
  Governor t;
  t.w.eco = true;
  t.w.updateThrottling();
  t.w.throttled.insert({411, t.machine().process(411)->started});  // put there by the duty cycle
  // The insert changes only the record, so the flag is set by hand to match. 411 is not one of
  // eco's own candidates, yet with nothing in front it has to be released too.
  t.machine().process(411)->background = true;
  t.machine().frontPid.reset();
  t.tick();
  EXPECT_TRUE(t.w.throttled.empty());
  EXPECT_TRUE(t.inBand().empty());
  EXPECT_EQ(t.w.listItem.title, "Throttled to E-cores: 0 processes");
}

TEST(UpdateThrottling, AReleaseThatFailsStillForgetsThePid) {
  Governor t;
  t.w.eco = true;
  t.w.updateThrottling();
  // Mail quits: its pid is no longer a candidate and the call fails.
  auto& procs = t.machine().processes;
  procs.erase(std::remove_if(procs.begin(), procs.end(), [](const auto& p) { return p.pid == 430; }),
              procs.end());
  t.tick();
  EXPECT_EQ(t.w.throttled.count(430), 0U);
  // Unlike a refused throttle, a failed release is not kept for another try: the entry goes
  // although the call returned an error.
  EXPECT_NE(t.machine().backgroundLog.back().error, 0);
}

TEST(RestoreAll, ReleasesEveryThrottledPidEvenWhenReleasesFail) {
  Governor t;
  t.w.restoreAll();  // nothing recorded: no call
  EXPECT_TRUE(t.machine().backgroundLog.empty());

  t.w.eco = true;
  t.w.updateThrottling();
  t.w.throttled.insert({99999, 1});  // a process that has gone
  const size_t calls = t.machine().backgroundLog.size();
  t.w.restoreAll();
  EXPECT_TRUE(t.w.throttled.empty());
  EXPECT_TRUE(t.inBand().empty());
  // One call for each recorded entry, the vanished process included: 10 from the pass, then 10 + 1
  // releases, 21 in the log.
  EXPECT_EQ(t.machine().backgroundLog.size(), calls + kBackgroundTrees.size() + 1);
  EXPECT_EQ(t.w.listItem.title, "Throttled to E-cores: 10 processes");  // no text written
}

}  // namespace
}  // namespace ww
