// Match Charger's smooth actuator on Linux: the CPU quota of the band's
// group, for real on the cgroup v1 cpu controller (and v2 where this machine
// has a hierarchy with the cpu controller) with a busy process tree, the
// files written in a stand-in cgroup v2 tree, the refusals, and what a run
// killed with SIGKILL leaves for the next start.
//
// Other checkouts run the band's tests on this machine at the same time, and
// they release whatever they find under /wattwarden. These tests keep their
// groups under a top directory of their own, named after this build, and
// release only what is there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "forwarding_platform.h"
#include "linux_test_support.h"
#include "platform/linux/band/band_budget.h"
#include "platform/linux/band/budget_files.h"
#include "platform/linux/band/cgroupfs_budget.h"
#include "platform/linux/procs/linux_process_source.h"
#include "platform/linux/energy/process_energy.h"
#include "platform/linux/base/proc_parse.h"
#include "real_cgroup.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::readText;
using testenv::ScratchDir;
using testenv::writeText;
using namespace realcg;

// Groups under our top that a run stopped half-way left are released before
// the first test; one left after the last is a failure.
class QuotaTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (leftovers()) {
      std::fprintf(stderr, "note: releasing cgroup directories an earlier run left under %s\n",
                   ourTop().c_str());
      release();
    }
  }
  void TearDown() override {
    if (leftovers()) {
      ADD_FAILURE() << "a test left cgroup directories under " << ourTop();
      release();
    }
  }

 private:
  static bool leftovers() {
    for (const bool unified : {false, true}) {
      if (const auto h = realHierarchy(unified); h && fs::exists(h->mount.mountPoint + ourTop())) {
        return true;
      }
    }
    return false;
  }
  static void release() {
    for (const bool unified : {false, true}) {
      const auto h = realHierarchy(unified);
      if (!h) continue;
      ScratchDir journal;
      BandBudget(realEnvironment(journal, h->mount)).releaseLeftovers(true, {});
    }
  }
};
[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QuotaTestEnvironment);

long ioClassOf(pid_t pid) { return ::syscall(SYS_ioprio_get, 1, pid) >> 13; }

// ---------------------------------------------------------------------------
// For real

class RealQuota : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    hierarchy_ = realHierarchy(GetParam());
    if (hierarchy_) return;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to write the cgroup hierarchy";
    if (fs::exists("/run/systemd/system")) GTEST_SKIP() << "systemd manages this machine's cgroups";
    if (GetParam()) {
      GTEST_SKIP() << "no cgroup v2 hierarchy with the cpu controller here: on this machine the cpu "
                      "controller is bound to its cgroup v1 hierarchy, so cgroup2 cannot have it";
    }
    GTEST_SKIP() << "no cgroup v1 cpu controller with CFS bandwidth control";
  }
  std::string quotaText(const std::string& group) const {
    const std::string dir = hierarchy_->mount.mountPoint + group;
    return hierarchy_->mount.unified ? readText(dir + "/cpu.max") : readText(dir + "/cpu.cfs_quota_us");
  }
  std::optional<RealHierarchy> hierarchy_;
};

// The tree's CPU follows the quota asked for it, shared out over its four
// processes (the shell and three loops): each pid asks a quarter.
//
// Tolerance, 0.1 CPU below and 0.12 above, under half the 0.25 step so that
// the steps stay apart: /proc/PID/stat counts in clock ticks of 10 ms, so
// four processes read twice are off by at most 80 ms over the 1.5 s window
// (0.05 CPU); a window that does not start and end on the kernel's 100 ms
// period boundaries may catch up to one period's quota more or less (q x
// 0.1 s / 1.5 s, at most 0.05 CPU at 0.75); and above, the kernel throttles a
// group only at its next scheduler tick (4 ms at HZ=250) after the quota ran
// out, so each of the three busy CPUs may overrun a little every period (up
// to 3 x 4 ms / 100 ms). Seen here: 0.02 to 0.06 CPU above the quota.
// Unthrottled the loops take three CPUs.
//
// The group is made with the idle weight, which yields to whatever else runs;
// on a machine that other test runs keep busy it would get far less than its
// quota. For the measurement of the quota the group gets the normal weight.
TEST_P(RealQuota, ABusyTreesCpuFollowsTheQuota) {
  ScratchDir journal;
  LinuxProcessSource source("/proc", "/sys", realEnvironment(journal, hierarchy_->mount));
  source.configureBand({25, BandHolder::kApplication});
  ASSERT_TRUE(source.bandQuotaAvailable());
  BusyTree tree;
  ASSERT_EQ(tree.loops(), 3U);
  const auto pids = tree.pids();
  const std::string origin = groupOfIn(*hierarchy_, pids[0]);
  const std::string group = ourTop() + "/band-" + std::to_string(pids[0]) + "-" +
                            std::to_string(stampOf("/proc", pids[0])->start);

  std::vector<double> rates;
  for (const double quota : {0.25, 0.5, 0.75}) {
    for (const int32_t pid : pids) {
      ASSERT_TRUE(source.setBandQuota(pid, quota / 4).ok()) << pid;
    }
    if (rates.empty()) {
      for (const int32_t pid : pids) {
        EXPECT_EQ(groupOfIn(*hierarchy_, pid), group) << "the loops join their shell's group";
        EXPECT_EQ(ioClassOf(pid), 3) << "the per-thread controls apply as before";
      }
      ASSERT_EQ(writeSmallFile(hierarchy_->mount.mountPoint + group + "/cpu.idle", "0"), 0);
    }
    const std::string expected = std::to_string(std::llround(quota * 100'000));
    EXPECT_EQ(quotaText(group), hierarchy_->mount.unified ? expected + " 100000\n" : expected + "\n");
    const double rate = cpuRate(pids, std::chrono::milliseconds(1500));
    std::cout << "[ figures  ] quota " << quota << " CPU: the tree used " << rate << " CPU\n";
    EXPECT_GE(rate, quota - 0.1);
    EXPECT_LE(rate, quota + 0.12);
    rates.push_back(rate);
  }
  EXPECT_LT(rates[0], rates[1]);
  EXPECT_LT(rates[1], rates[2]);

  for (const int32_t pid : pids) ASSERT_TRUE(source.setInBand(pid, false).ok());
  for (const int32_t pid : pids) {
    EXPECT_EQ(groupOfIn(*hierarchy_, pid), origin);
    EXPECT_EQ(ioClassOf(pid), 0);
  }
  EXPECT_FALSE(fs::exists(hierarchy_->mount.mountPoint + ourTop())) << "no group is left behind";
  const double free = cpuRate(pids, std::chrono::milliseconds(500));
  std::cout << "[ figures  ] out of the band: " << free << " CPU\n";
  EXPECT_GT(free, 1.0);
}

// A run killed with SIGKILL while it held a tree at a quota: the next start
// takes the tree out of the band and removes the group.
TEST_P(RealQuota, WhatARunKilledWithSigkillLeftGoesAtTheNextStart) {
  ScratchDir journal;
  BusyTree tree;
  const auto pids = tree.pids();
  const std::string origin = groupOfIn(*hierarchy_, pids[0]);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t run = ::fork();
  if (run == 0) {
    ::close(ready[0]);
    LinuxProcessSource source("/proc", "/sys", realEnvironment(journal, hierarchy_->mount));
    source.configureBand({25, BandHolder::kApplication});
    char ok = 1;
    for (const int32_t pid : pids) ok &= source.setBandQuota(pid, 0.1).ok() ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  testenv::reap(run, SIGKILL);
  ASSERT_EQ(ok, 1);
  const std::string group = groupOfIn(*hierarchy_, pids[0]);
  ASSERT_NE(group, origin);
  EXPECT_EQ(quotaText(group), hierarchy_->mount.unified ? "40000 100000\n" : "40000\n");

  LinuxProcessSource next("/proc", "/sys", realEnvironment(journal, hierarchy_->mount));
  next.configureBand({25, BandHolder::kApplication});
  EXPECT_EQ(next.releaseLeftovers(false), pids.size());
  for (const int32_t pid : pids) {
    EXPECT_EQ(groupOfIn(*hierarchy_, pid), origin);
    EXPECT_EQ(ioClassOf(pid), 0);
  }
  EXPECT_FALSE(fs::exists(hierarchy_->mount.mountPoint + ourTop()));
}

// The platform hands the governor the process source wrapped in the energy
// attribution; the quota goes through it to the band.
TEST_P(RealQuota, ThePlatformsProcessSourceCarriesTheQuota) {
  ScratchDir journal;
  testing::TestClock clock(TimePoint{} + std::chrono::seconds(50));
  EnergyAttributingProcessSource source(
      std::make_unique<LinuxProcessSource>("/proc", "/sys", realEnvironment(journal, hierarchy_->mount)),
      "/proc", nullptr, clock);
  source.configureBand({25, BandHolder::kApplication});
  ASSERT_TRUE(source.bandQuotaAvailable());
  BusyTree tree;
  const int32_t shell = tree.pids()[0];
  ASSERT_TRUE(source.setBandQuota(shell, 0.6).ok());
  const std::string group = groupOfIn(*hierarchy_, shell);
  EXPECT_EQ(quotaText(group), hierarchy_->mount.unified ? "60000 100000\n" : "60000\n");
  ASSERT_TRUE(source.setInBand(shell, false).ok());
  EXPECT_FALSE(fs::exists(hierarchy_->mount.mountPoint + ourTop()));
}

INSTANTIATE_TEST_SUITE_P(Cgroup, RealQuota, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "V2" : "V1"; });

// ---------------------------------------------------------------------------
// Refusals, with real processes

// A forked child that sleeps; killed and reaped at the end.
class Sleeper {
 public:
  Sleeper() {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper() { testenv::reap(pid_, SIGKILL); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(BandQuotaRefusals, BadArgumentsNoBudgetAndADeclinedProcessChangeNothing) {
  ScratchDir dir;
  // A cgroup v2 tree whose mounted part holds none of this machine's
  // processes: every plan is declined.
  const fs::path mount = dir.path() / "cgroup2";
  fs::create_directories(mount);
  for (const char* f : {"cgroup.subtree_control", "cgroup.procs"}) writeText(mount / f, "");
  writeText(mount / "cgroup.controllers", "cpu\n");
  const auto environment = [&](bool budget) {
    BudgetEnvironment env;
    env.useSystemd = false;
    env.useCgroupfs = budget;
    env.journalDir = (dir.path() / "runtime").string();
    fs::create_directories(*env.journalDir);
    env.mounts = std::vector<CgroupMount>{{mount.string(), "/elsewhere", true, {}}};
    env.systemdManagesCgroups = false;
    env.cgroupTop = ourTop();
    return env;
  };
  Sleeper sleeper;
  struct Case {
    const char* what;
    bool budget;
    int32_t pid;
    double cpus;
    int error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"a negative pid", true, -1, 0.5, EINVAL},
      {"a negative quota", true, sleeper.pid(), -0.1, EINVAL},
      {"a quota that is not a number", true, sleeper.pid(), nan, EINVAL},
      {"an infinite quota", true, sleeper.pid(), inf, EINVAL},
      {"a band without a budget", false, sleeper.pid(), 0.5, ENOTSUP},
      {"a process that gets no budget here", true, sleeper.pid(), 0.5, ENOTSUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinuxProcessSource source("/proc", "/sys", environment(c.budget));
    source.configureBand({25, BandHolder::kApplication});
    EXPECT_EQ(source.bandQuotaAvailable(), c.budget);
    EXPECT_EQ(source.setBandQuota(c.pid, c.cpus).error, c.error);
    EXPECT_EQ(ioClassOf(sleeper.pid()), 0) << "not left in the band";
  }
}

// ---------------------------------------------------------------------------
// The files, in a stand-in cgroup v2 tree with recorded /proc text

class StandInTree {
 public:
  StandInTree() {
    fs::create_directories(mount() / "user.slice");
    for (const char* f : {"cgroup.subtree_control", "cgroup.procs"}) writeText(mount() / f, "");
    writeText(mount() / "cgroup.controllers", "cpu memory pids\n");
    writeText(mount() / "user.slice/cgroup.procs", "");
    fs::create_directories(mount().string() + top());
    writeText(mount().string() + top() + "/cgroup.subtree_control", "");
    process(4242, 1, 777, "/user.slice");
    process(4243, 4242, 778, "/user.slice");
    // The kernel makes a group's files with the directory; here they are
    // there beforehand.
    fs::create_directories(mount().string() + group());
    for (const char* f : {"cpu.max", "cpu.idle", "cgroup.procs"}) writeText(mount().string() + group() + "/" + f, "");
  }
  void process(int32_t pid, int32_t ppid, uint64_t start, const std::string& cgroup) {
    const fs::path at = proc() / std::to_string(pid);
    fs::create_directories(at);
    writeText(at / "stat", std::to_string(pid) + " (busy) R " + std::to_string(ppid) +
                               " 4242 4242 0 -1 4194304 0 0 0 0 50 3 0 0 20 0 1 0 " +
                               std::to_string(start) + " 0 0\n");
    writeText(at / "cgroup", "0::" + cgroup + "\n");
  }
  // The kernel moved the process where it was asked to.
  void moved(int32_t pid, const std::string& cgroup) { writeText(proc() / std::to_string(pid) / "cgroup", "0::" + cgroup + "\n"); }

  BudgetEnvironment environment() const {
    BudgetEnvironment env;
    env.procRoot = proc().string();
    env.journalDir = (dir_.path() / "runtime").string();
    fs::create_directories(*env.journalDir);
    env.useSystemd = false;
    env.mounts = std::vector<CgroupMount>{{mount().string(), "/", true, {}}};
    env.systemdManagesCgroups = false;
    env.cgroupTop = top();
    return env;
  }
  std::string top() const { return "/wattwarden-standin"; }
  std::string group() const { return top() + "/band-4242-777"; }
  fs::path cpuMax() const { return mount().string() + group() + "/cpu.max"; }
  fs::path mount() const { return dir_.path() / "cgroup2"; }
  fs::path proc() const { return dir_.path() / "proc"; }

 private:
  ScratchDir dir_;
};

TEST(BandQuotaFiles, AGroupsQuotaIsTheSumOfItsMembersAsksInOneWriteAndNoneWhenUnchanged) {
  StandInTree t;
  BandBudget budget(t.environment());
  budget.configure({25, BandHolder::kApplication});
  EXPECT_FALSE(budget.setQuota(4242, 0.3)) << "not in the band yet";
  budget.enter(4242);
  t.moved(4242, t.group());
  budget.enter(4243);  // its parent's group
  t.moved(4243, t.group());
  EXPECT_EQ(readText(t.cpuMax()), "25000 100000") << "the band's budget first";

  // Each step: who asks what, and the file afterwards ("" when the step must
  // not write: the file is cleared before each step).
  struct Step {
    int32_t pid;
    double cpus;
    const char* file;
  };
  const std::vector<Step> steps = {
      {4242, 0.3, "30000 100000"},
      {4243, 0.2, "50000 100000"},
      {4243, 0.2, ""},            // unchanged
      {4242, 0.300001, ""},       // the same microseconds
      {4242, 1.5, "170000 100000"},  // above one CPU
      {4243, 0, "150000 100000"},
      {4242, 0, "1000 100000"},   // the kernel's smallest quota
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.pid) + " asks " + std::to_string(s.cpus));
    writeText(t.cpuMax(), "");
    const auto result = budget.setQuota(s.pid, s.cpus);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(readText(t.cpuMax()), s.file);
  }

  // Leaving: the one that stays keeps its own ask; the last member with an
  // ask gone, the group has the band's budget again.
  ASSERT_TRUE(budget.setQuota(4242, 0.4)->ok());
  ASSERT_TRUE(budget.setQuota(4243, 0.1)->ok());
  writeText(t.cpuMax(), "");
  budget.leave(4242);
  EXPECT_EQ(readText(t.cpuMax()), "10000 100000");
  EXPECT_EQ(readText(t.mount() / "user.slice/cgroup.procs"), "4242") << "back where it came from";
  EXPECT_FALSE(budget.setQuota(4242, 0.4)) << "out of the band";
}

TEST(BandQuotaFiles, APidThatNoLongerNamesTheJournalledProcessIsNotWrittenFor) {
  StandInTree t;
  BandBudget budget(t.environment());
  budget.configure({25, BandHolder::kApplication});
  budget.enter(4242);
  t.moved(4242, t.group());
  ASSERT_TRUE(budget.setQuota(4242, 0.3)->ok());
  // The process ended and its pid went to another one.
  t.process(4242, 1, 9999, t.group());
  writeText(t.cpuMax(), "");
  const auto result = budget.setQuota(4242, 0.5);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error, ESRCH);
  EXPECT_EQ(readText(t.cpuMax()), "");
}

TEST(BandQuotaFiles, QuotasInTheMechanismsUnits) {
  struct Case {
    double cpus;
    uint64_t perPeriod;
    uint64_t perSecond;
  };
  const std::vector<Case> cases = {
      {0, 1'000, 10'000},       {0.004, 1'000, 10'000}, {0.25, 25'000, 250'000},
      {0.333333, 33'333, 333'333}, {2.5, 250'000, 2'500'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpus);
    EXPECT_EQ(BudgetMechanism::quotaUsecPerPeriod(c.cpus), c.perPeriod);
    EXPECT_EQ(BudgetMechanism::quotaUsecPerSecond(c.cpus), c.perSecond);
  }
}

}  // namespace
}  // namespace ww::lnx
