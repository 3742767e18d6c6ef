// The band's CPU budget on the real cgroup v1 cpu controller (as root, on a
// machine whose cgroups no systemd manages), through cgroup v2 files in a
// stand-in tree, and the release of what a crashed run left.
#include "platform/linux/band/band_budget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "linux_test_support.h"
#include "platform/linux/band/budget_files.h"
#include "platform/linux/band/cgroupfs_budget.h"
#include "platform/linux/procs/linux_process_source.h"
#include "platform/linux/base/proc_parse.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::readText;
using testenv::ScratchDir;
using testenv::writeText;

const std::string kCpuMount = "/sys/fs/cgroup/cpu";
const std::string kOurTop = kCpuMount + "/wattwarden";

// Every test process of this binary journals in a runtime directory of its
// own, and must leave no group of ours behind. Groups that are there before
// it starts were left by an earlier run that was killed (a test run stopped
// half-way); they are released first, so that they are not blamed on
// whichever test happens to run next.
class BandTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    runtime_ = std::make_unique<ScratchDir>();
    fs::permissions(runtime_->path(), fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    if (fs::exists(kOurTop)) {
      std::fprintf(stderr, "note: releasing cgroup directories an earlier run left under %s\n",
                   kOurTop.c_str());
      releaseOurGroups();
    }
  }
  void TearDown() override {
    if (fs::exists(kOurTop)) {
      ADD_FAILURE() << "a test left cgroup directories under " << kOurTop;
      releaseOurGroups();
    }
    runtime_.reset();
  }

 private:
  void releaseOurGroups() const {
    BudgetEnvironment env;
    env.useSystemd = false;
    env.journalDir = runtime_->path().string();
    BandBudget(env).releaseLeftovers(true, {});
  }

  std::unique_ptr<ScratchDir> runtime_;
};
[[maybe_unused]] auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new BandTestEnvironment);

// Where this machine lets these tests budget through cgroup v1 for real.
std::optional<std::string> whyNoCgroupV1() {
  if (::geteuid() != 0) return "needs root to write the cgroup v1 cpu hierarchy";
  if (!fs::exists(kCpuMount + "/cpu.cfs_quota_us")) return "no cgroup v1 cpu controller with CFS bandwidth";
  if (fs::exists("/run/systemd/system")) return "systemd manages this machine's cgroups";
  return std::nullopt;
}

BudgetEnvironment cgroupfsOnly(const ScratchDir& journal) {
  BudgetEnvironment env;
  env.useSystemd = false;
  env.journalDir = journal.path().string();
  return env;
}

// A forked child that spins, or sleeps; killed and reaped at the end.
class Child {
 public:
  enum Kind { kSpin, kSleep };
  explicit Child(Kind kind) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (kind == kSpin) {
        volatile uint64_t n = 0;
        for (;;) n = n + 1;
      }
      for (;;) ::pause();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::string cpuGroupOf(pid_t pid) {
  const auto lines = membershipsOf("/proc", pid);
  if (!lines) return "?";
  return v1PathOf(*lines, "cpu").value_or("?");
}

long ioClassOf(pid_t pid) { return ::syscall(SYS_ioprio_get, 1, pid) >> 13; }

// Percent of one CPU the process used over `window`, from its stat.
double cpuPercent(pid_t pid, std::chrono::milliseconds window) {
  const auto ticks = [&] {
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const auto times = text ? parseProcTimes(*text) : std::nullopt;
    return times ? times->cpuTicks : 0;
  };
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t before = ticks();
  std::this_thread::sleep_for(window);  // a measuring window, not a wait for the program
  const uint64_t after = ticks();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

std::string groupName(pid_t pid) {
  const auto stamp = stampOf("/proc", pid);
  return "/wattwarden/band-" + std::to_string(pid) + "-" + std::to_string(stamp ? stamp->start : 0);
}

// ---------------------------------------------------------------------------
// cgroup v1, for real

// The program itself, as a user would run it: `wattwarden ARGS`; its
// standard output.
std::string runProgram(const std::string& args) {
  std::string out;
  if (FILE* pipe = ::popen((std::string(WW_BINARY) + " " + args + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (const size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(CgroupV1Budget, AProcessInTheBandGetsAGroupWithTheQuotaAndTheIdleWeight) {
  if (const auto why = whyNoCgroupV1()) GTEST_SKIP() << *why;
  ScratchDir journal;
  LinuxProcessSource source("/proc", "/sys", cgroupfsOnly(journal));
  source.configureBand({20, BandHolder::kApplication});
  const BandMechanism mechanism = source.bandMechanism();
  EXPECT_TRUE(mechanism.capsCpu);
  EXPECT_EQ(mechanism.description, "CPU budget 20% of one CPU per application, through cgroup v1 (" + kCpuMount + ")");

  Child spinner(Child::kSpin);
  const std::string origin = cpuGroupOf(spinner.pid());
  ASSERT_TRUE(source.setInBand(spinner.pid(), true).ok());
  const std::string group = groupName(spinner.pid());
  EXPECT_EQ(cpuGroupOf(spinner.pid()), group);
  EXPECT_EQ(readText(kCpuMount + group + "/cpu.cfs_quota_us"), "20000\n");
  EXPECT_EQ(readText(kCpuMount + group + "/cpu.cfs_period_us"), "100000\n");
  if (fs::exists(kCpuMount + group + "/cpu.idle")) {
    EXPECT_EQ(readText(kCpuMount + group + "/cpu.idle"), "1\n");
  }
  EXPECT_EQ(ioClassOf(spinner.pid()), 3);
  ASSERT_TRUE(source.setInBand(spinner.pid(), false).ok());
  EXPECT_EQ(cpuGroupOf(spinner.pid()), origin);
  EXPECT_FALSE(fs::exists(kCpuMount + group));
  EXPECT_FALSE(fs::exists(kOurTop));
}

// From the command line, with the default budget of 25 %: the busy process
// drops to the budget and comes back.
TEST(CgroupV1Budget, ThrottlePidHoldsABusyProcessAtItsBudgetAndRestorePidFreesIt) {
  if (const auto why = whyNoCgroupV1()) GTEST_SKIP() << *why;
  Child spinner(Child::kSpin);
  const std::string pid = std::to_string(spinner.pid());
  const std::chrono::milliseconds window(3000);
  const double before = cpuPercent(spinner.pid(), window);
  ASSERT_EQ(runProgram("--throttle-pid " + pid), "setBackground(" + pid + ", true) -> ok\n");
  EXPECT_EQ(cpuGroupOf(spinner.pid()), groupName(spinner.pid()));
  const double inBand = cpuPercent(spinner.pid(), window);
  ASSERT_EQ(runProgram("--restore-pid " + pid), "setBackground(" + pid + ", false) -> ok\n");
  EXPECT_EQ(cpuGroupOf(spinner.pid()), "/");
  EXPECT_FALSE(fs::exists(kOurTop));
  const double after = cpuPercent(spinner.pid(), window);
  std::cout << "[ figures  ] % of a CPU: before " << before << ", in the band " << inBand
            << ", after " << after << "\n";
  EXPECT_LE(inBand, 25.0 + 5.0);
  // A shared machine may not give it a whole CPU, but far more than the budget.
  EXPECT_GT(before, 2 * inBand);
  EXPECT_GT(after, 2 * inBand);
}

TEST(CgroupV1Budget, AProcessTreeSharesOneGroupUntilTheLastLeaves) {
  if (const auto why = whyNoCgroupV1()) GTEST_SKIP() << *why;
  ScratchDir journal;
  LinuxProcessSource source("/proc", "/sys", cgroupfsOnly(journal));
  source.configureBand({25, BandHolder::kApplication});

  // A parent with one child, both asleep.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t parent = ::fork();
  if (parent == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) ::pause();
    }
    (void)!::write(fds[1], &child, sizeof child);
    for (;;) ::pause();
  }
  pid_t child = 0;
  ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(fds[0]);
  ::close(fds[1]);

  ASSERT_TRUE(source.setInBand(parent, true).ok());
  ASSERT_TRUE(source.setInBand(child, true).ok());
  const std::string group = groupName(parent);
  EXPECT_EQ(cpuGroupOf(parent), group);
  EXPECT_EQ(cpuGroupOf(child), group) << "the child joins its parent's budget";

  JournalFile file(journal.path().string());
  {
    const auto lock = file.lock();
    ASSERT_TRUE(lock);
    const Journal j = file.read(*lock);
    ASSERT_EQ(j.entries.size(), 2U);
    EXPECT_EQ(j.entries[0].group, group);
    EXPECT_EQ(j.entries[0].origin, "/");
    EXPECT_EQ(j.entries[0].kind, BudgetKind::kCgroupV1);
    EXPECT_EQ(j.entries[0].holder, stampOf("/proc", ::getpid()));
  }

  ASSERT_TRUE(source.setInBand(parent, false).ok());
  EXPECT_EQ(cpuGroupOf(parent), "/");
  EXPECT_EQ(cpuGroupOf(child), group) << "the group lives while the child is in the band";
  EXPECT_TRUE(fs::exists(kCpuMount + group));
  ASSERT_TRUE(source.setInBand(child, false).ok());
  EXPECT_EQ(cpuGroupOf(child), "/");
  EXPECT_FALSE(fs::exists(kOurTop));
  ::kill(parent, SIGKILL);
  ::kill(child, SIGKILL);
  ::waitpid(parent, nullptr, 0);
}

// What a run that died left: a later start releases it; a live run's and a
// command's holds stay; a pid that now names another process is left alone,
// though the group is removed; --restore-all releases the rest.
TEST(CgroupV1Budget, ALaterStartReleasesWhatADeadRunLeft) {
  if (const auto why = whyNoCgroupV1()) GTEST_SKIP() << *why;
  ScratchDir journal;
  Child leftBehind(Child::kSleep);
  Child byCommand(Child::kSleep);
  Child reused(Child::kSleep);

  // The run that dies: an application that budgets one process and ends
  // without taking anything back.
  const pid_t run = ::fork();
  if (run == 0) {
    LinuxProcessSource source("/proc", "/sys", cgroupfsOnly(journal));
    source.configureBand({25, BandHolder::kApplication});
    ::_exit(source.setInBand(leftBehind.pid(), true).ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(run, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string group = groupName(leftBehind.pid());
  ASSERT_EQ(cpuGroupOf(leftBehind.pid()), group);
  {
    LinuxProcessSource command("/proc", "/sys", cgroupfsOnly(journal));
    command.configureBand({25, BandHolder::kCommand});
    ASSERT_TRUE(command.setInBand(byCommand.pid(), true).ok());
  }
  // A pid whose process died and was reused: the journal's start time is
  // not the live process's. The live one is slowed by someone else.
  ASSERT_EQ(::syscall(SYS_ioprio_set, 1, reused.pid(), 3 << 13), 0);
  const std::string staleGroup = "/wattwarden/band-" + std::to_string(reused.pid()) + "-1";
  ASSERT_EQ(::mkdir((kCpuMount + staleGroup).c_str(), 0755), 0);
  JournalFile file(journal.path().string());
  {
    const auto lock = file.lock();
    Journal j = file.read(*lock);
    JournalEntry stale;
    stale.process = {reused.pid(), 1};
    stale.holder = ProcessStamp{run, 1};
    stale.kind = BudgetKind::kCgroupV1;
    stale.group = staleGroup;
    stale.origin = "/";
    j.entries.push_back(stale);
    ASSERT_TRUE(file.write(*lock, j));
  }

  LinuxProcessSource next("/proc", "/sys", cgroupfsOnly(journal));
  next.configureBand({25, BandHolder::kApplication});
  EXPECT_EQ(next.releaseLeftovers(false), 1U);
  EXPECT_EQ(cpuGroupOf(leftBehind.pid()), "/");
  EXPECT_EQ(ioClassOf(leftBehind.pid()), 0) << "its threads left the band too";
  EXPECT_FALSE(fs::exists(kCpuMount + group));
  EXPECT_FALSE(fs::exists(kCpuMount + staleGroup));
  EXPECT_EQ(ioClassOf(reused.pid()), 3) << "a reused pid is not touched";
  EXPECT_EQ(cpuGroupOf(byCommand.pid()), groupName(byCommand.pid())) << "a command's hold stays";

  EXPECT_EQ(next.releaseLeftovers(true), 1U);
  EXPECT_EQ(cpuGroupOf(byCommand.pid()), "/");
  EXPECT_EQ(ioClassOf(byCommand.pid()), 0);
  EXPECT_FALSE(fs::exists(kOurTop));
  const auto lock = file.lock();
  EXPECT_TRUE(file.read(*lock).entries.empty());
}

TEST(CgroupV1Budget, RestoreAllEmptiesGroupsTheJournalLost) {
  if (const auto why = whyNoCgroupV1()) GTEST_SKIP() << *why;
  ScratchDir journal;
  Child sleeper(Child::kSleep);
  const std::string lost = "/wattwarden/band-1-2";
  fs::create_directories(kCpuMount + lost);
  ASSERT_EQ(writeSmallFile(kCpuMount + lost + "/cgroup.procs", std::to_string(sleeper.pid())), 0);
  ASSERT_EQ(cpuGroupOf(sleeper.pid()), lost);

  LinuxProcessSource source("/proc", "/sys", cgroupfsOnly(journal));
  source.configureBand({25, BandHolder::kCommand});
  EXPECT_EQ(source.releaseLeftovers(false), 0U);
  EXPECT_TRUE(fs::exists(kCpuMount + lost)) << "only --restore-all sweeps what no journal names";
  source.releaseLeftovers(true);
  EXPECT_EQ(cpuGroupOf(sleeper.pid()), "/");
  EXPECT_FALSE(fs::exists(kOurTop));
}

// Without the right to write the hierarchy the band is what it was: lower
// priority, reported as such.
TEST(CgroupV1Budget, AnUnprivilegedUserGetsThePriorityBandAndIsToldSo) {
  if (const auto why = whyNoCgroupV1()) GTEST_SKIP() << *why;
  const auto result = testenv::runUnprivileged([] {
    ScratchDir journal;
    LinuxProcessSource source("/proc", "/sys", cgroupfsOnly(journal));
    source.configureBand({25, BandHolder::kCommand});
    Child sleeper(Child::kSleep);
    const BandMechanism m = source.bandMechanism();
    const bool ok = source.setInBand(sleeper.pid(), true).ok();
    return std::string(m.capsCpu ? "caps" : "priority") + "|" + m.description + "|" +
           (ok ? "ok" : "failed") + "|" + std::to_string(ioClassOf(sleeper.pid())) + "|" +
           cpuGroupOf(sleeper.pid());
  });
  ASSERT_TRUE(result) << "could not run as an unprivileged user";
  // Every reason is named; on this machine the unified hierarchy has no cpu
  // controller either.
  EXPECT_THAT(*result, ::testing::StartsWith("priority|priority only (I/O priority idle, efficiency "
                                             "cores and utilisation clamp where the machine has "
                                             "them), no CPU budget: "));
  EXPECT_THAT(*result, ::testing::EndsWith("no permission to write the cgroup hierarchy at " +
                                           kCpuMount + "|ok|3|/"));
}

// ---------------------------------------------------------------------------
// cgroup v2 in a stand-in tree (this machine's cgroup2 has no cpu
// controller): the files written and the moves asked for.

TEST(CgroupV2Budget, WritesTheQuotaTheIdleWeightAndTheMovesIntoItsOwnGroup) {
  ScratchDir dir;
  const fs::path mount = dir.path() / "cgroup2";
  const fs::path proc = dir.path() / "proc";
  const int32_t pid = 4242;
  const std::string group = "/wattwarden/band-4242-777";
  fs::create_directories(mount / "user.slice");
  // The kernel makes a group's files as it makes the directory; here they
  // are there beforehand.
  fs::create_directories(mount / "wattwarden" / "band-4242-777");
  for (const char* f : {"cgroup.subtree_control", "cgroup.procs"}) writeText(mount / f, "");
  writeText(mount / "cgroup.controllers", "cpuset cpu io memory pids\n");
  writeText(mount / "user.slice/cgroup.procs", "");
  writeText(mount / "wattwarden/cgroup.subtree_control", "");
  for (const char* f : {"cpu.max", "cpu.idle", "cgroup.procs"}) writeText(mount.string() + group + "/" + f, "");
  fs::create_directories(proc / "4242");
  writeText(proc / "4242/stat", "4242 (busy) R 1 4242 4242 0 -1 4194304 0 0 0 0 50 3 0 0 20 0 1 0 777 0 0\n");
  writeText(proc / "4242/cgroup", "0::/user.slice\n");

  const CgroupfsLayout layout{true, mount.string(), "/"};
  EXPECT_FALSE(CgroupfsBudget::unusable(layout));
  CgroupfsBudget budget(layout, proc.string(), 30);
  EXPECT_EQ(budget.describe(), "through cgroup v2 (" + mount.string() + ")");
  const auto entry = budget.plan({pid, 777}, Journal{});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->group, group);
  EXPECT_EQ(entry->origin, "/user.slice");
  EXPECT_EQ(entry->kind, BudgetKind::kCgroupV2);
  Journal j{{*entry}, {}};
  ASSERT_TRUE(budget.apply(*entry, j));
  EXPECT_EQ(readText(mount / "cgroup.subtree_control"), "+cpu");
  EXPECT_EQ(readText(mount / "wattwarden/cgroup.subtree_control"), "+cpu");
  EXPECT_EQ(readText(mount.string() + group + "/cpu.max"), "30000 100000");
  EXPECT_EQ(readText(mount.string() + group + "/cpu.idle"), "1");
  EXPECT_EQ(readText(mount.string() + group + "/cgroup.procs"), "4242");

  writeText(proc / "4242/cgroup", "0::" + group + "\n");  // the kernel moved it
  budget.release(*entry, true, false);
  EXPECT_EQ(readText(mount / "user.slice/cgroup.procs"), "4242") << "back where it came from";
}

TEST(CgroupV2Budget, IsUnusableWithoutTheCpuControllerOrTheRightToWrite) {
  ScratchDir dir;
  writeText(dir.path() / "cgroup.controllers", "memory pids\n");
  writeText(dir.path() / "cgroup.subtree_control", "");
  writeText(dir.path() / "cgroup.procs", "");
  const CgroupfsLayout layout{true, dir.path().string(), "/"};
  const auto why = CgroupfsBudget::unusable(layout);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "the cgroup v2 hierarchy at " + dir.path().string() + " has no cpu controller");
  writeText(dir.path() / "cgroup.controllers", "cpu memory\n");
  EXPECT_FALSE(CgroupfsBudget::unusable(layout));
}

}  // namespace
}  // namespace ww::lnx
