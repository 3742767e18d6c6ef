// Match Charger's quota actuator on a real busy process tree: the governor's
// quota step holds the tree's loops in the band through the real Linux
// process source, on the cgroup v1 cpu controller, and the tree's CPU rate,
// read from /proc, follows the duty.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "governor/duty_quota.h"
#include "linux_test_support.h"
#include "platform/linux/procs/linux_process_source.h"
#include "proc_ids.h"
#include "real_cgroup.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using namespace realcg;

constexpr double kBudgetCpus = 0.25;  // the band's 25 %

// Each pid's CPUs over `window`, from its stat line.
std::map<int32_t, double> cpuRates(const std::vector<int32_t>& pids, std::chrono::milliseconds window) {
  std::map<int32_t, uint64_t> before;
  const auto t0 = std::chrono::steady_clock::now();
  for (const int32_t pid : pids) before[pid] = cpuTicks({pid});
  std::this_thread::sleep_for(window);  // a measuring window, not a wait for the program
  std::map<int32_t, double> out;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const int32_t pid : pids) {
    out[pid] = static_cast<double>(cpuTicks({pid}) - before[pid]) /
               static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  }
  return out;
}

// The governor's side of the quota actuator over the real process source,
// as the application carries it out: the candidates are the tree's loops,
// their unheld rates measured beforehand, and the loops belong to their
// shell's tree, so they share the band's budget.
class RealQuotaActuator final : public QuotaActuator {
 public:
  RealQuotaActuator(LinuxProcessSource& source, const BusyTree& tree, std::map<int32_t, double> rates)
      : source_(source), tree_(tree), rates_(std::move(rates)) {}
  std::vector<ProcId> candidatePids() override { return unstamped(tree_.loopPids()); }
  void setBand(const ProcId& p, bool background) override {
    if (!background) (void)source_.setInBand(p.pid, false);
  }
  std::optional<double> unheldRate(const ProcId& p, const std::vector<ProcId>&) override {
    const auto it = rates_.find(p.pid);
    if (it == rates_.end()) return std::nullopt;
    return it->second;
  }
  double budgetCpus() override { return kBudgetCpus; }
  int32_t applicationOf(int32_t) override { return tree_.shell(); }
  void setQuota(const ProcId& p, double cpus) override {
    writes.push_back({p.pid, cpus});
    EXPECT_TRUE(source_.setBandQuota(p.pid, cpus).ok()) << p.pid;
  }
  std::vector<std::pair<int32_t, double>> writes;

 private:
  LinuxProcessSource& source_;
  const BusyTree& tree_;
  std::map<int32_t, double> rates_;
};

// The tree's CPU at duties 0.25, 0.5 and 0.75 against the law's quota for
// the tree: with its own rate R (about three CPUs, three loops) and the
// budget b = 0.25, quota = b + (1 - duty)^2 (R - b), about 1.8, 0.94 and
// 0.42 CPUs, more than the lever test's 0.25 steps apart. Each loop is a
// member with a third of the budget (the three share the shell's tree); the
// sum of their quotas is the tree's.
//
// Tolerance, as in the band's quota test, grown with the quota: clock ticks
// of 10 ms for four processes read twice (0.05 CPU over 1.5 s); a window that
// does not start and end on the kernel's 100 ms period boundaries may catch
// one period's quota more or less (q x 0.1 / 1.5); above, the kernel
// throttles at its next scheduler tick, up to 3 x 4 ms per 100 ms period
// (0.12 CPU). So q - 0.1 - q/15 to q + 0.12 + q/15: at most 0.37 CPU wide at
// 1.8, under the 0.52 CPU between the two lower quotas.
//
// The duty is held by an error inside the deadband; every cycle start renews
// the set from the same candidates. The group is made with the idle weight;
// on a machine that other test runs keep busy it would get far less than its
// quota, so for the measurement it gets the normal weight.
TEST(QuotaActuatorOnRealCgroupV1, TheTreesCpuRateFollowsTheDuty) {
  const auto hierarchy = realHierarchy(false);
  if (!hierarchy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to write the cgroup hierarchy";
    if (fs::exists("/run/systemd/system")) GTEST_SKIP() << "systemd manages this machine's cgroups";
    GTEST_SKIP() << "no cgroup v1 cpu controller with CFS bandwidth control";
  }
  ScratchDir journal;
  LinuxProcessSource source("/proc", "/sys", realEnvironment(journal, hierarchy->mount));
  source.configureBand({25, BandHolder::kApplication});
  ASSERT_TRUE(source.bandQuotaAvailable());
  BusyTree tree;
  ASSERT_EQ(tree.loops(), 3U);
  const auto pids = tree.pids();
  const std::string origin = groupOfIn(*hierarchy, tree.shell());

  const auto own = cpuRates(tree.loopPids(), std::chrono::milliseconds(1500));
  double ownRate = 0;
  for (const auto& [pid, rate] : own) ownRate += rate;
  std::cout << "[ figures  ] unheld: the tree used " << ownRate << " CPU\n";
  ASSERT_GT(ownRate, 1.5) << "the machine is too busy for the loops to show their own rate";

  RealQuotaActuator actuator(source, tree, own);
  DutyState state;
  state.dutyCount = static_cast<int>(tree.loops());
  QuotaHold hold;
  std::vector<double> rates;
  for (const double duty : {0.25, 0.5, 0.75}) {
    SCOPED_TRACE(duty);
    state.duty = duty;
    actuator.writes.clear();
    for (int phase = 0; phase < kDutyPhases; ++phase) quotaStep(state, hold, 0.0, actuator);
    EXPECT_EQ(state.duty, duty) << "an error inside the deadband keeps the duty";
    ASSERT_EQ(hold.members.size(), tree.loops());
    EXPECT_EQ(actuator.writes.size(), tree.loops()) << "one write per member when the duty changes";
    // The shell is no member, so each loop heads a group of its own with
    // its own quota.
    double written = 0;
    for (const auto& [pid, cpus] : actuator.writes) {
      const std::string group = groupOfIn(*hierarchy, pid);
      ASSERT_EQ(group.rfind(ourTop() + "/band-" + std::to_string(pid) + "-", 0), 0U) << group;
      const std::string dir = hierarchy->mount.mountPoint + group;
      if (rates.empty()) {
        ASSERT_EQ(writeSmallFile(dir + "/cpu.idle", "0"), 0);
      }
      const auto quotaUs = readSmallFile(dir + "/cpu.cfs_quota_us");
      ASSERT_TRUE(quotaUs);
      EXPECT_EQ(std::stol(*quotaUs), std::lround(cpus * 100'000)) << pid;
      written += cpus;
    }
    EXPECT_NEAR(written, quotaFor(duty, ownRate, kBudgetCpus), 0.02)
        << "the members' quotas add up to the tree's";

    const double rate = cpuRate(pids, std::chrono::milliseconds(1500));
    std::cout << "[ figures  ] duty " << duty << ": quota " << written << " CPU, the tree used " << rate
              << " CPU\n";
    EXPECT_GE(rate, written - 0.1 - written / 15);
    EXPECT_LE(rate, written + 0.12 + written / 15);
    rates.push_back(rate);
  }
  EXPECT_GT(rates[0], rates[1]);
  EXPECT_GT(rates[1], rates[2]);

  releaseQuotaHold(state, hold, actuator);
  for (const int32_t pid : tree.loopPids()) EXPECT_EQ(groupOfIn(*hierarchy, pid), origin);
  EXPECT_FALSE(fs::exists(hierarchy->mount.mountPoint + ourTop())) << "no group is left behind";
  const double free = cpuRate(pids, std::chrono::milliseconds(500));
  std::cout << "[ figures  ] released: " << free << " CPU\n";
  EXPECT_GT(free, rates[0]);
}

}  // namespace
}  // namespace ww::lnx
