// Match Charger's quota actuator without a controller: the quota law, one
// phase at a time against a recording actuator, and the rates measured while
// nothing held a process down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "governor/duty_quota.h"
#include "governor/unheld_rates.h"
#include "proc_ids.h"

namespace ww {
namespace {

using ::testing::ElementsAre;

TEST(QuotaLaw, FollowsTheDutyFromTheOwnRateToTheBudget) {
  struct Case {
    const char* what;
    double duty, rate, budget, quota;
  };
  const Case cases[] = {
      {"duty 0 keeps the own rate", 0.0, 1.5, 0.25, 1.5},
      {"duty 1 gives the budget", 1.0, 1.5, 0.25, 0.25},
      {"duty 0.5 leaves a quarter of the excess", 0.5, 1.5, 0.25, 0.5625},
      {"duty 0.25 leaves 9/16 of it", 0.25, 1.25, 0.25, 0.8125},
      {"duty 0.9 leaves a hundredth of it", 0.9, 1.25, 0.25, 0.26},
      {"several CPUs at duty 0.5", 0.5, 3.25, 0.25, 1.0},
      {"several CPUs at duty 0", 0.0, 3.25, 0.25, 3.25},
      {"a budget of 40 %", 0.5, 1.2, 0.4, 0.6},
      {"a rate below the budget keeps the budget at duty 0", 0.0, 0.05, 0.25, 0.25},
      {"a rate below the budget keeps the budget at duty 1", 1.0, 0.05, 0.25, 0.25},
      {"duty beyond 1 counts as 1", 1.4, 1.5, 0.25, 0.25},
      {"a duty that is not a number counts as 0", std::nan(""), 1.5, 0.25, 1.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(quotaFor(c.duty, c.rate, c.budget), c.quota) << c.what;
  }
}

TEST(QuotaLaw, WrittenInHundredthsOfACpuAndNeverZero) {
  EXPECT_DOUBLE_EQ(quantiseQuota(0.874), 0.87);
  EXPECT_DOUBLE_EQ(quantiseQuota(0.875), 0.88);
  EXPECT_DOUBLE_EQ(quantiseQuota(2.5), 2.5);
  EXPECT_DOUBLE_EQ(quantiseQuota(0.004), 0.01);
  EXPECT_DOUBLE_EQ(quantiseQuota(0.0), 0.01);
}

// Records every call; candidates and rates are set by the test.
struct RecordingQuota final : QuotaActuator {
  std::vector<int32_t> candidates;
  std::map<int32_t, double> rates;  // a pid missing: its rate is not known yet
  double budget = 0.25;
  std::vector<std::string> calls;
  int candidateCalls = 0;

  std::vector<ProcId> candidatePids() override {
    ++candidateCalls;
    return unstamped(candidates);
  }
  void setBand(const ProcId& p, bool background) override {
    calls.push_back((background ? "in " : "out ") + std::to_string(p.pid));
  }
  std::optional<double> unheldRate(const ProcId& p, const std::vector<ProcId>&) override {
    const auto it = rates.find(p.pid);
    if (it == rates.end()) return std::nullopt;
    return it->second;
  }
  double budgetCpus() override { return budget; }
  int32_t applicationOf(int32_t pid) override {
    const auto it = applications.find(pid);
    return it == applications.end() ? pid : it->second;
  }
  std::map<int32_t, int32_t> applications;  // a pid missing: a tree of its own
  void setQuota(const ProcId& p, double cpus) override {
    char text[64];
    std::snprintf(text, sizeof text, "quota %d %.2f", p.pid, cpus);
    calls.emplace_back(text);
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// `phases` phases against the same error.
void run(DutyState& s, QuotaHold& h, RecordingQuota& a, double error, int phases) {
  for (int i = 0; i < phases; ++i) quotaStep(s, h, error, a);
}

TEST(QuotaStep, HoldsTheSetWritesOnlyChangedQuotasAndMovesOnlyWhenTheSetChanges) {
  DutyState s;
  s.dutyCount = 2;
  QuotaHold h;
  RecordingQuota a;
  a.candidates = {10, 20, 30};
  a.rates = {{10, 1.25}, {20, 0.05}};

  // The cycle start at duty 0.5 (error 50 W at phase 0): both members are
  // held with their quota, once each, and nothing moves them in or out.
  run(s, h, a, 50.0, 1);
  EXPECT_DOUBLE_EQ(s.duty, 0.5);
  EXPECT_THAT(a.take(), ElementsAre("quota 10 0.50", "quota 20 0.25"));
  EXPECT_TRUE(s.dutyDemoted);
  EXPECT_THAT(pidsOf(s.dutySet), ElementsAre(10, 20));

  // Inside the deadband the duty stays, and so does every quota: the rest
  // of the cycle and the next cycle start write nothing.
  run(s, h, a, 1.0, kDutyPhases);
  EXPECT_TRUE(a.take().empty());
  EXPECT_EQ(a.candidateCalls, 2);  // the candidates are asked at cycle starts only

  // An error of 10 W at the update phase 5 lifts the duty by 0.1: one write,
  // for the member above the budget; the other keeps the budget.
  run(s, h, a, 0.0, 4);
  run(s, h, a, 10.0, 1);
  EXPECT_DOUBLE_EQ(s.duty, 0.6);
  EXPECT_THAT(a.take(), ElementsAre("quota 10 0.41"));

  // A new set at the next cycle start: the leaver goes out of the band, the
  // joiner is held. The set gave up 1.25 - 0.41 = 0.84 CPU; the new one
  // exceeds the budget by 3 CPUs in place of 1, so the duty carries over to
  // 1 - sqrt(1 - 0.84 / 3) and the one who stays is rewritten once: the new
  // set gives up 0.56 + 0.28 = 0.84 CPU again.
  a.candidates = {30, 10};
  a.rates[30] = 2.25;
  run(s, h, a, 0.0, kDutyPhases - 6);
  EXPECT_TRUE(a.take().empty());
  run(s, h, a, 0.0, 1);
  EXPECT_THAT(a.take(), ElementsAre("out 20", "quota 30 1.69", "quota 10 0.97"));
  EXPECT_NEAR(s.duty, 1.0 - std::sqrt(0.72), 1e-12);
  EXPECT_THAT(pidsOf(s.dutySet), ElementsAre(30, 10));
  ASSERT_EQ(h.members.size(), 2U);
  EXPECT_EQ(h.members[1].pid, 10);
  // The same set at the next cycle start: the duty and the quotas stay.
  run(s, h, a, 0.0, kDutyPhases);
  EXPECT_TRUE(a.take().empty());
  EXPECT_NEAR(s.duty, 1.0 - std::sqrt(0.72), 1e-12);
}

TEST(QuotaLaw, ACarriedOverDutyGivesUpTheSameCpu) {
  struct Case {
    const char* what;
    double duty, before, after, carried;
  };
  const Case cases[] = {
      {"the same excess keeps the duty", 0.4, 2.0, 2.0, 0.4},
      {"three times the excess: a third of 0.84", 0.6, 1.0, 3.0, 1.0 - std::sqrt(0.72)},
      {"a saturated set recruiting twice its excess", 1.0, 1.0, 2.0, 1.0 - std::sqrt(0.5)},
      {"less excess than was given up saturates", 0.8, 3.0, 1.0, 1.0},
      {"duty 0 stays 0", 0.0, 1.0, 2.0, 0.0},
      {"nothing given up before: the law's duty stays", 0.7, 0.0, 2.0, 0.7},
      {"nothing to take after: the duty stays", 0.7, 2.0, 0.0, 0.7},
      {"a duty that is not a number counts as 0", std::nan(""), 1.0, 2.0, 0.0},
  };
  const auto givenUp = [](double duty, double excess) {
    return (1.0 - (1.0 - duty) * (1.0 - duty)) * excess;
  };
  for (const Case& c : cases) {
    const double d = dutyTakingTheSame(c.duty, c.before, c.after);
    EXPECT_NEAR(d, c.carried, 1e-12) << c.what;
    if (c.before > 0 && c.after > 0 && c.carried < 1.0 && !std::isnan(c.duty)) {
      EXPECT_NEAR(givenUp(d, c.after), givenUp(c.duty, c.before), 1e-12) << c.what;
    }
  }
}

// Recruiting at saturation: the joiners do not all drop to the budget at the
// duty the smaller set had reached, which would take away their whole excess
// at once; the larger set starts by giving up what the smaller one did.
TEST(QuotaStep, RecruitsStartWhereTheSaturatedSetLeftOff) {
  DutyState s;
  QuotaHold h;
  RecordingQuota a;
  a.candidates = {10, 20, 30};
  a.rates = {{10, 1.25}, {20, 1.25}, {30, 1.25}};
  s.duty = 0.99;
  run(s, h, a, 0.0, kDutyPhases);
  EXPECT_THAT(a.take(), ElementsAre("quota 10 0.25"));  // 0.25 + 0.0001: the budget
  ASSERT_EQ(s.dutySet.size(), 1U);

  // Saturated and still over the cap: the duty reaches 1 (0.99 + 0.01 per W
  // of 2 W), two more join, and the three give up the one CPU the one gave
  // up at duty 1, a third each, instead of 3 CPUs at once.
  run(s, h, a, 2.0, 1);
  EXPECT_EQ(s.dutyCount, 3);
  ASSERT_EQ(h.members.size(), 3U);
  double quotas = 0;
  for (const QuotaMember& m : h.members) quotas += *m.written;
  EXPECT_NEAR(3 * 1.25 - quotas, 1.0, 0.015);  // three quotas written in hundredths
  EXPECT_NEAR(s.duty, 1.0 - std::sqrt(2.0 / 3.0), 1e-12);
  EXPECT_THAT(a.take(), ElementsAre("quota 10 0.92", "quota 20 0.92", "quota 30 0.92"));
}

TEST(QuotaStep, AMemberWhoseRateIsNotKnownWaitsAndTheReleaseLetsEveryoneGo) {
  DutyState s;
  s.dutyCount = 2;
  QuotaHold h;
  RecordingQuota a;
  a.candidates = {10, 20};
  a.rates = {{10, 1.0}};
  run(s, h, a, 0.0, 1);
  EXPECT_THAT(a.take(), ElementsAre("quota 10 1.00"));  // duty 0: its own rate
  EXPECT_THAT(pidsOf(s.dutySet), ElementsAre(10, 20));
  EXPECT_EQ(h.members.size(), 1U);

  a.rates[20] = 0.5;
  run(s, h, a, 0.0, kDutyPhases);
  EXPECT_THAT(a.take(), ElementsAre("quota 20 0.50"));

  // Switching actuators: the members go out of the band, the law keeps its state.
  s.duty = 0.3;
  releaseQuotaHold(s, h, a);
  EXPECT_THAT(a.take(), ElementsAre("out 10", "out 20"));
  EXPECT_FALSE(s.dutyDemoted);
  EXPECT_TRUE(h.members.empty());
  EXPECT_DOUBLE_EQ(s.duty, 0.3);

  // No candidates: nobody is held, and the set is not in the band.
  a.candidates.clear();
  run(s, h, a, 0.0, kDutyPhases);
  EXPECT_TRUE(a.take().empty());
  EXPECT_FALSE(s.dutyDemoted);
}

TEST(QuotaStep, SaturatedItRecruitsLikeThePhases) {
  DutyState s;
  QuotaHold h;
  RecordingQuota a;
  a.candidates = {10, 20, 30, 40};
  a.rates = {{10, 1.0}, {20, 1.0}, {30, 1.0}, {40, 1.0}};
  s.duty = 1.0;
  run(s, h, a, 20.0, 1);
  EXPECT_EQ(s.dutyCount, 3);
  EXPECT_THAT(a.take(), ElementsAre("quota 10 0.25", "quota 20 0.25", "quota 30 0.25"));
}

// Members of one process tree may share one group of the band, whose quota
// is the sum of theirs: at duty 1 they split the budget between them.
TEST(QuotaStep, MembersOfOneTreeShareTheBudget) {
  DutyState s;
  QuotaHold h;
  RecordingQuota a;
  a.candidates = {10, 11, 20};
  a.rates = {{10, 1.0}, {11, 1.0}, {20, 1.0}};
  a.applications = {{10, 1}, {11, 1}};
  s.duty = 1.0;
  s.dutyCount = 3;
  run(s, h, a, 0.0, 1);
  EXPECT_THAT(a.take(), ElementsAre("quota 10 0.13", "quota 11 0.13", "quota 20 0.25"));
  // Once 11 has left, 10 has the budget to itself again.
  a.candidates = {10, 20};
  run(s, h, a, 0.0, kDutyPhases);
  EXPECT_THAT(a.take(), ElementsAre("out 11", "quota 10 0.25"));
}

// ---- rates measured while nothing held a process down ----

std::vector<CpuTicksSample> listing(std::initializer_list<CpuTicksSample> l) { return l; }

TEST(UnheldRates, MeasuredBetweenListingsOnlyWhileNotHeld) {
  UnheldRates r;
  PidSet none;
  r.observe(listing({{10, 1, 0}, {20, 1, 500}}), 0.0, none);
  EXPECT_FALSE(r.rate(10));  // one listing measures nothing
  r.observe(listing({{10, 1, 300}, {20, 1, 500}}), 2.0, none);
  EXPECT_DOUBLE_EQ(*r.rate(10), 1.5);  // 300 ticks of 1/100 s in 2 s
  EXPECT_DOUBLE_EQ(*r.rate(20), 0.0);

  // Held from here on: what it manages under its quota does not count, so
  // the rate does not ratchet down.
  PidSet held{10};
  r.observe(listing({{10, 1, 360}, {20, 1, 500}}), 4.0, held);
  EXPECT_DOUBLE_EQ(*r.rate(10), 1.5);
  EXPECT_DOUBLE_EQ(*r.recentRate(10), 0.3);  // what it ran at, held or not
  // Released right after a listing: the window it was held in still counts
  // as held; the next one measures again.
  r.observe(listing({{10, 1, 380}, {20, 1, 500}}), 6.0, none);
  EXPECT_DOUBLE_EQ(*r.rate(10), 1.5);
  r.observe(listing({{10, 1, 580}, {20, 1, 500}}), 8.0, none);
  EXPECT_DOUBLE_EQ(*r.rate(10), 1.0);

  // Held between two listings (entered and left again): nothing measured.
  r.markHeld(20);
  r.observe(listing({{10, 1, 580}, {20, 1, 520}}), 10.0, none);
  EXPECT_DOUBLE_EQ(*r.rate(20), 0.0);

  // A process that is gone is forgotten; one without ticks is never
  // measured, and one whose ticks stop keeps the rate it had.
  r.observe(listing({{20, 1, std::nullopt}, {30, 1, std::nullopt}}), 12.0, none);
  EXPECT_FALSE(r.rate(10));
  r.observe(listing({{20, 1, std::nullopt}, {30, 1, std::nullopt}}), 14.0, none);
  EXPECT_FALSE(r.rate(30));
  EXPECT_DOUBLE_EQ(*r.rate(20), 0.0);
}

// A pid that another process (another start time) has taken starts over:
// the old process's rate is not the new one's.
TEST(UnheldRates, APidTakenByAnotherProcessStartsOver) {
  UnheldRates r;
  PidSet none;
  r.observe(listing({{10, 1, 0, 5}}), 0.0, none);
  r.observe(listing({{10, 1, 200, 5}}), 1.0, none);
  EXPECT_DOUBLE_EQ(*r.rate(10), 2.0);
  r.observe(listing({{10, 1, 250, 9}}), 2.0, none);
  EXPECT_FALSE(r.rate(10));
  EXPECT_FALSE(r.recentRate(10));
  r.observe(listing({{10, 1, 300, 9}}), 3.0, none);
  EXPECT_DOUBLE_EQ(*r.rate(10), 0.5);
}

TEST(UnheldRates, TheTreeLeavesOutTheSubtreesOfOtherMembers) {
  // 100 ─┬─ 101 ── 103
  //      └─ 102 ── 104
  UnheldRates r;
  PidSet none;
  r.observe(listing({{100, 1, 0}, {101, 100, 0}, {102, 100, 0}, {103, 101, 0}, {104, 102, 0}}),
            0.0, none);
  r.observe(listing({{100, 1, 10}, {101, 100, 100}, {102, 100, 200}, {103, 101, 50},
                     {104, 102, 300}}),
            1.0, none);
  EXPECT_NEAR(*r.treeRate(100, {}), 0.1 + 1.0 + 2.0 + 0.5 + 3.0, 1e-12);
  EXPECT_NEAR(*r.treeRate(100, {102}), 0.1 + 1.0 + 0.5, 1e-12);
  EXPECT_NEAR(*r.treeRate(100, {104, 101}), 0.1 + 2.0, 1e-12);
  EXPECT_NEAR(*r.treeRate(102, {100}), 2.0 + 3.0, 1e-12);
  EXPECT_FALSE(r.treeRate(999, {}));
  EXPECT_EQ(r.topOf(104), 100);
  EXPECT_EQ(r.topOf(100), 100);
  EXPECT_EQ(r.topOf(999), 999);
}

}  // namespace
}  // namespace ww
