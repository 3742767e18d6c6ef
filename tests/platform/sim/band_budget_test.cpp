// The simulated laptop's background band: groups of processes sharing a CPU
// budget the way the Linux band's groups do.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace ww {
namespace {

// One row of a case's process table. Without watts or cpuDemand a process asks for no CPU; with
// watts alone the expected shares count 4 W as one CPU, so 6.5 W asks for 1.625 CPUs. cpuDemand
// comes last with a default so that most rows can leave it out.
struct P {
  int32_t pid;
  int32_t ppid;
  std::optional<double> watts;
  bool band;
  std::optional<double> cpuDemand = std::nullopt;
};

// Builds a machine with the laptop model on, keeping the order of `procs`. Callers that need
// another setup change the returned machine before handing it to a SimPlatform.
sim::Machine machineWith(const std::vector<P>& procs, std::optional<int> percent) {
  sim::Machine m;
  m.laptop.enabled = true;
  // Without a percentage the band setting stays as Machine made it, which is the never-configured
  // state the cases expect to act as 25 %.
  if (percent) m.band = BandSettings{*percent, BandHolder::kApplication};
  for (const P& p : procs) {
    sim::Process x;
    x.pid = p.pid;
    x.ppid = p.ppid;
    x.name = "p";
    x.name += std::to_string(p.pid);
    x.watts = p.watts;
    x.background = p.band;
    x.cpuDemand = p.cpuDemand;
    m.processes.push_back(x);
  }
  return m;
}

// bandShares answers by position in m.processes, so the index ties each share to its pid. The map
// is a snapshot: after a change to the machine it has to be built again.
std::map<int32_t, double> sharesByPid(const sim::Machine& m) {
  const std::vector<double> shares = sim::bandShares(m);
  std::map<int32_t, double> byPid;
  for (size_t i = 0; i < m.processes.size(); ++i) byPid[m.processes[i].pid] = shares[i];
  return byPid;
}

TEST(SimBandBudget, ShareOfEachProcessInItsGroup) {
  struct Case {
    const char* what;
    std::optional<int> percent;  // nothing: never configured (25 %)
    std::vector<P> procs;
    std::map<int32_t, double> shares;
  };
  const Case cases[] = {
      {"a 6.5 W process alone keeps 0.25 of its 1.625 CPUs",
       std::nullopt,
       {{460, 1, 0.3, false}, {461, 460, 6.5, true}},
       {{460, 1.0}, {461, 0.25 / 1.625}}},
      {"a 0.4 W process fits in the budget", 25, {{430, 1, 0.4, true}}, {{430, 1.0}}},
      {"a parent and its children share one budget",
       25,
       {{420, 1, 0.8, true}, {421, 420, 3.2, true}, {422, 420, 1.1, true}},
       {{420, 0.25 / 1.275}, {421, 0.25 / 1.275}, {422, 0.25 / 1.275}}},
      {"children of a parent outside the band are groups of their own",
       25,
       {{420, 1, 0.8, false}, {421, 420, 3.2, true}, {422, 420, 1.1, true}},
       {{420, 1.0}, {421, 0.25 / 0.8}, {422, 0.25 / 0.275}}},
      {"a parent outside the band splits the chain",
       25,
       {{450, 1, 2.0, true}, {451, 450, std::nullopt, false}, {452, 451, 2.0, true}},
       {{450, 0.5}, {451, 1.0}, {452, 0.5}}},
      {"a whole CPU", 100, {{461, 1, 6.5, true}, {430, 1, 0.4, true}},
       {{461, 1.0 / 1.625}, {430, 1.0}}},
      {"the demand given, not derived from watts",
       25,
       {{461, 1, 6.5, true, 0.5}, {470, 1, std::nullopt, true, 1.0}, {471, 470, 2.0, true}},
       {{461, 0.5}, {470, 0.25 / 1.5}, {471, 0.25 / 1.5}}},
      {"a loop of parents ends",
       25,
       {{7, 8, 2.0, true}, {8, 7, 2.0, true}, {9, 9, 4.0, true}},
       {{7, 0.25}, {8, 0.25}, {9, 0.25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto shares = sharesByPid(machineWith(c.procs, c.percent));
    // Equal sizes come first, so that an extra process cannot go unnoticed; a pid missing from the
    // result makes at() throw below.
    ASSERT_EQ(shares.size(), c.shares.size());
    for (const auto& [pid, share] : c.shares) EXPECT_NEAR(shares.at(pid), share, 1e-12) << pid;
  }
}

// With the model on and a budget this process would get 0.25 / 1.625. Either switch alone has to
// bring it back to exactly 1.
TEST(SimBandBudget, NoEffectWithoutTheLaptopModelOrWithoutABudget) {
  const std::vector<P> procs = {{461, 1, 6.5, true}};
  sim::Machine off = machineWith(procs, 25);
  off.laptop.enabled = false;
  EXPECT_EQ(sim::bandShares(off), std::vector<double>{1.0});

  sim::Machine priorityOnly = machineWith(procs, 25);
  priorityOnly.bandWithoutBudget = "lower priority only";
  EXPECT_EQ(sim::bandShares(priorityOnly), std::vector<double>{1.0});
}

// A capped group runs at exactly its budget: 25 % of one CPU is 1 W, all of
// it on the efficiency cores.
TEST(SimBandBudget, EnergyAndClustersFollowTheBudget) {
  // The two form one group asking for 9 W, or 2.25 CPUs. A share of 0.25 / 2.25 = 1/9 leaves 1 W
  // in all, split by demand: 461 gets 6.5/9 of it.
  sim::Machine m = machineWith({{460, 1, 2.5, true}, {461, 460, 6.5, true}}, std::nullopt);
  // The checks below read the channels by index, so the efficiency channel must stay first. They
  // count in mJ, hence the factor 1000 against joules.
  m.channels = {{"EACC_CPU", "mJ", 0, 0, sim::ChannelRole::kEfficiencyCpu},
                {"PACC0_CPU", "mJ", 0, 0, sim::ChannelRole::kPerformanceCpu}};
  sim::SimPlatform platform(std::move(m));
  platform.clock().sleepFor(std::chrono::seconds(10));
  // Energy totals are in nanojoules. The pid must exist, as the reading is dereferenced unchecked.
  const auto joules = [&](int32_t pid) {
    return static_cast<double>(platform.processes().energy(pid)->total) / 1e9;
  };
  EXPECT_NEAR(joules(460) + joules(461), 10.0, 1e-6);
  EXPECT_NEAR(joules(461), 10.0 * 6.5 / 9.0, 1e-6);
  EXPECT_NEAR(platform.machine().channels[0].used, 10.0 * 1000, 1e-3);
  EXPECT_NEAR(platform.machine().channels[1].used, 0.0, 1e-9);

  // Out of the band the process runs at its full power again, mostly on the
  // performance cores.
  platform.machine().process(461)->background = false;
  // 460 is now alone in its group and still capped to 1 W on the efficiency cores, so the
  // performance channel gains only from 461: 92 % of 6.5 J.
  platform.clock().sleepFor(std::chrono::seconds(1));
  EXPECT_NEAR(joules(461), 10.0 * 6.5 / 9.0 + 6.5, 1e-6);
  EXPECT_NEAR(platform.machine().channels[1].used, 0.92 * 6.5 * 1000, 1e-3);
}

// The description and the shares must both follow one setting, including a change made while the
// platform is running.
TEST(SimBandBudget, TheConfiguredBudgetIsTheMechanismsAndTheModels) {
  sim::SimPlatform platform(machineWith({{461, 1, 6.5, true}}, std::nullopt));
  ProcessSource& source = platform.processes();
  BandMechanism mechanism = source.bandMechanism();
  EXPECT_TRUE(mechanism.capsCpu);
  EXPECT_EQ(mechanism.description, "CPU budget 25% of one CPU per application (simulated)");

  source.configureBand({50, BandHolder::kCommand});
  mechanism = source.bandMechanism();
  EXPECT_TRUE(mechanism.capsCpu);
  EXPECT_EQ(mechanism.description, "CPU budget 50% of one CPU per application (simulated)");
  EXPECT_NEAR(sim::bandShares(platform.machine())[0], 0.5 / 1.625, 1e-12);

  // Setting this text on the live machine overrides the configured 50 %: the mechanism stops
  // claiming a cap and reports the text itself as its description.
  platform.machine().bandWithoutBudget = "lower priority only";
  mechanism = source.bandMechanism();
  EXPECT_FALSE(mechanism.capsCpu);
  EXPECT_EQ(mechanism.description, "lower priority only");

  // Both calls find nothing to release, yet each is logged with its argument, in call order.
  EXPECT_EQ(source.releaseLeftovers(false), 0U);
  EXPECT_EQ(source.releaseLeftovers(true), 0U);
  ASSERT_EQ(platform.machine().leftoverReleases.size(), 2U);
  EXPECT_FALSE(platform.machine().leftoverReleases[0].everything);
  EXPECT_TRUE(platform.machine().leftoverReleases[1].everything);
}

// setBandQuota: a group's quota, the sum of what was asked for its members,
// takes the place of the budget; leaving the band takes the quota with it.
TEST(SimBandBudget, AGroupsQuotaReplacesTheBudget) {
  // 600 and its child 601 share a group once both are in the band; 700 is
  // a group of its own. Demands: 600 1 CPU, 601 2 CPUs, 700 1.5 CPUs.
  sim::SimPlatform platform(machineWith({{600, 1, 4.0, false},
                                         {601, 600, 8.0, false},
                                         {700, 1, 6.0, false},
                                         {800, 1, 4.0, false}},
                                        25));
  // The platform owns the machine, so this reference sees what the calls on `source` change.
  sim::Machine& m = platform.machine();
  ProcessSource& source = platform.processes();
  ASSERT_TRUE(source.bandQuotaAvailable());
  // All four processes start outside the band; giving a quota also puts the process into it. The
  // group of 600 and 601 then has 0.5 + 1.0 = 1.5 CPUs for a demand of 3.
  EXPECT_TRUE(source.setBandQuota(600, 0.5).ok());
  EXPECT_TRUE(source.setBandQuota(601, 1.0).ok());
  EXPECT_TRUE(source.setBandQuota(700, 0.75).ok());
  EXPECT_TRUE(source.setInBand(800, true).ok());  // the fixed budget
  std::map<int32_t, double> shares = sharesByPid(m);
  EXPECT_DOUBLE_EQ(shares[600], 1.5 / 3.0);
  EXPECT_DOUBLE_EQ(shares[601], 1.5 / 3.0);
  EXPECT_DOUBLE_EQ(shares[700], 0.75 / 1.5);
  EXPECT_DOUBLE_EQ(shares[800], 0.25);

  // A rewrite changes the quota only; a quota above the demand slows nothing.
  EXPECT_TRUE(source.setBandQuota(700, 2.0).ok());
  EXPECT_DOUBLE_EQ(sharesByPid(m)[700], 1.0);
  // Only the setBandQuota calls are logged, not setInBand for 800. `entered` tells a first quota,
  // which moved the process into the band, from a rewrite.
  ASSERT_EQ(m.quotaLog.size(), 4U);
  EXPECT_TRUE(m.quotaLog[0].entered);
  EXPECT_FALSE(m.quotaLog[3].entered);
  EXPECT_EQ(m.quotaLog[3].cpus, 2.0);

  // Out of the band: no quota left behind, and back in, the fixed budget.
  EXPECT_TRUE(source.setInBand(700, false).ok());
  EXPECT_FALSE(m.process(700)->bandQuota);
  EXPECT_DOUBLE_EQ(sharesByPid(m)[700], 1.0);
  EXPECT_TRUE(source.setInBand(700, true).ok());
  EXPECT_DOUBLE_EQ(sharesByPid(m)[700], 0.25 / 1.5);
}

TEST(SimBandBudget, NoQuotaWhereTheBandHasNoBudget) {
  sim::Machine machine = machineWith({{600, 1, 4.0, false}}, 25);
  machine.bandWithoutBudget = "lower priority only (no CPU budget here)";
  sim::SimPlatform platform(std::move(machine));
  ProcessSource& source = platform.processes();
  EXPECT_FALSE(source.bandQuotaAvailable());
  EXPECT_EQ(source.setBandQuota(600, 0.5).error, ENOTSUP);
  // A refused quota must not leave the process in the band as a side effect.
  EXPECT_FALSE(platform.machine().process(600)->background);
  // No process 999 exists, but missing support is reported ahead of the unknown pid. With a
  // budget, below, the same pid gives ESRCH.
  EXPECT_EQ(source.setBandQuota(999, 0.5).error, ENOTSUP);

  sim::SimPlatform budget(machineWith({{600, 1, 4.0, false}}, 25));
  EXPECT_EQ(budget.processes().setBandQuota(999, 0.5).error, ESRCH);
  // A quota of zero is rejected as an invalid argument even for a process that exists.
  EXPECT_EQ(budget.processes().setBandQuota(600, 0.0).error, EINVAL);
}

}  // namespace
}  // namespace ww
