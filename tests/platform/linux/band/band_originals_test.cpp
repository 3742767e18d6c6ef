// The band puts back what each thread had, whichever way a process leaves
// it (the way out, --restore-all, a start after the application was killed),
// leaves alone what a process chose for itself, and never touches a process
// that took the pid of one the journal lists. Real processes, the journal
// in a scratch directory, no CPU budget (the per-thread band only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <pwd.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "forwarding_platform.h"
#include "linux_test_support.h"
#include "platform/linux/band/band_groups.h"
#include "platform/linux/band/band_journal.h"
#include "platform/linux/band/budget_files.h"
#include "platform/linux/band/cgroup_parse.h"
#include "platform/linux/procs/linux_process_source.h"
#include "platform/linux/base/proc_parse.h"
#include "platform/linux/energy/process_energy.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::ScratchDir;

constexpr int kIoprioWho = 1;
constexpr int kClassShift = 13;

struct SchedAttrRecord {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime, deadline, period;
  uint32_t utilMin, utilMax;
};

// What the kernel shows of one thread, as ionice -p, taskset -p and chrt -p
// read it.
struct Shown {
  long ioprio = -1;
  std::vector<int> cpus;
  int policy = -1;
  int nice = 0;
  uint32_t utilMax = 0;
  bool operator==(const Shown&) const = default;
};

std::string describe(const Shown& s) {
  std::ostringstream out;
  out << "ioprio class " << (s.ioprio >> kClassShift) << " level " << (s.ioprio & 7) << ", cpus "
      << formatCpuList(s.cpus) << ", policy " << s.policy << ", nice " << s.nice << ", uclamp_max "
      << s.utilMax;
  return out.str();
}

std::vector<int> cpusOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(tid, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

std::map<int32_t, Shown> readThreads(pid_t pid) {
  std::map<int32_t, Shown> threads;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const auto tid = parsePidName(entry.path().filename().string());
    if (!tid) continue;
    Shown& t = threads[*tid];
    t.ioprio = ::syscall(SYS_ioprio_get, kIoprioWho, *tid);
    t.cpus = cpusOf(*tid);
    SchedAttrRecord attr{};
    if (::syscall(SYS_sched_getattr, *tid, &attr, sizeof attr, 0) == 0) {
      t.policy = static_cast<int>(attr.policy);
      t.nice = attr.nice;
      t.utilMax = attr.utilMax;
    }
  }
  return threads;
}

// Every thread's difference from `before`, a line each; empty when equal.
std::string differences(const std::map<int32_t, Shown>& before, const std::map<int32_t, Shown>& now) {
  std::ostringstream out;
  if (before.size() != now.size()) out << "threads " << before.size() << " -> " << now.size() << "\n";
  for (const auto& [tid, was] : before) {
    const auto it = now.find(tid);
    if (it == now.end()) continue;
    if (!(it->second == was)) out << tid << ": " << describe(was) << " -> " << describe(it->second) << "\n";
  }
  return out.str();
}

int setIoprio(int ioClass, int level) {
  return static_cast<int>(::syscall(SYS_ioprio_set, kIoprioWho, 0, (ioClass << kClassShift) | level));
}

bool setCpus(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// A lower clamp where the kernel has clamps; true where it has none.
bool lowerOwnClamp(uint32_t utilMax) {
  SchedAttrRecord attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
  attr.size = sizeof attr;
  attr.flags = 0x08 | 0x10 | 0x40;  // keep policy and parameters; the maximum clamp
  attr.utilMax = utilMax;
  const long rc = ::syscall(SYS_sched_setattr, 0, &attr, 0);
  return rc == 0 || errno == EOPNOTSUPP || errno == E2BIG;
}

// A new process: fork(), or with `wanted` the pid it asks for (clone3's
// set_tid, which needs the right to administer the pid namespace).
pid_t spawn(pid_t wanted) {
  if (wanted <= 0) return ::fork();
  pid_t tid = wanted;
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<uint64_t>(&tid);
  args.set_tid_size = 1;
  return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
}

// A child that runs `setUp`, then starts a thread that runs `threadSetUp`,
// reports and sleeps; killed and reaped when this goes out of scope.
class Target {
 public:
  explicit Target(const std::function<bool()>& setUp,
                  const std::function<bool()>& threadSetUp = [] { return true; }, pid_t wanted = 0) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = spawn(wanted);
    if (pid_ == 0) {
      ::close(ready[0]);
      bool ok = setUp();
      int threadReady[2];
      if (::pipe(threadReady) != 0) ::_exit(1);
      std::thread([&threadSetUp, fd = threadReady[1]] {
        const char answer = threadSetUp() ? 'y' : 'n';
        (void)!::write(fd, &answer, 1);
        for (;;) ::pause();
      }).detach();
      char answer = 'n';
      ok = ::read(threadReady[0], &answer, 1) == 1 && answer == 'y' && ok;
      answer = ok ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() { end(); }
  pid_t pid() const { return pid_; }
  bool ok() const { return ok_; }
  void end() {
    if (pid_ > 0) testenv::reap(pid_, SIGKILL);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

uint64_t startOf(pid_t pid) {
  const auto times = parseProcTimes(testenv::readText("/proc/" + std::to_string(pid) + "/stat"));
  return times ? times->startTime : 0;
}

// Waits until the kernel's clock has passed `start` (clock ticks after boot),
// so that a process started from now on has a later start time than the one
// that started then: a pid taken over within the same tick could not be told
// apart by its start time at all.
void awaitTickAfter(uint64_t start) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto ticks = static_cast<uint64_t>(now.tv_sec) * static_cast<uint64_t>(hz) +
                       static_cast<uint64_t>(now.tv_nsec) * static_cast<uint64_t>(hz) / 1000000000U;
    if (ticks > start) return;
    const timespec pause{0, 1000000};  // a millisecond, then look again
    ::nanosleep(&pause, nullptr);
  }
}

// A sysfs tree that makes the last CPU we may run on the only efficiency
// core, so that the band changes affinity too; nothing with a single CPU.
class HybridSys {
 public:
  HybridSys() {
    std::vector<int> cpus = cpusOf(0);
    if (cpus.size() < 3) return;
    eCore_ = cpus.back();
    cpus.pop_back();
    const fs::path pmus = dir_.path() / "bus/event_source/devices";
    fs::create_directories(pmus / "cpu_atom");
    fs::create_directories(pmus / "cpu_core");
    testenv::writeText(pmus / "cpu_atom/cpus", std::to_string(eCore_) + "\n");
    testenv::writeText(pmus / "cpu_core/cpus", formatCpuList(cpus) + "\n");
  }
  bool ok() const { return eCore_ >= 0; }
  std::string root() const { return dir_.path().string(); }
  int eCore() const { return eCore_; }

 private:
  ScratchDir dir_;
  int eCore_ = -1;
};

// The band of one run: per-thread controls only, the journal in `journalDir`.
BudgetEnvironment perThreadOnly(const std::string& journalDir) {
  BudgetEnvironment env;
  env.journalDir = journalDir;
  env.useSystemd = false;
  env.useCgroupfs = false;
  return env;
}

// Settings a process chose for itself: best-effort level 7 and two CPUs for
// the leader, level 3 for its other thread, a lower clamp for both where
// the kernel has clamps.
Target handTuned(pid_t wanted = 0) {
  return Target(
      [] { return setIoprio(2, 7) == 0 && setCpus({0, 1}) && lowerOwnClamp(600); },
      [] { return setIoprio(2, 3) == 0; }, wanted);
}

// How the process leaves the band after `source` put it there; each way
// uses a run of its own, as a later command or start would.
enum class Way { kLeave, kRestoreAll, kStartAfterKill9 };

// Puts a hand-tuned process into the band and out again by `way`; every
// thread that does not come back to what it had, one line each.
std::string roundTrip(Way way, const std::string& sysRoot, const std::string& journalDir) {
  Target target = handTuned();
  if (!target.ok()) return "the process could not set itself up\n";
  const pid_t pid = target.pid();
  const auto before = readThreads(pid);
  std::string faults;
  const auto enterAndCheck = [&](LinuxProcessSource& source) {
    const SysResult on = source.setInBand(pid, true);
    if (!on.ok()) faults += "into the band: errno " + std::to_string(on.error) + "\n";
    for (const auto& [tid, now] : readThreads(pid)) {
      if ((now.ioprio >> kClassShift) != 3) faults += std::to_string(tid) + " not idle in the band\n";
    }
  };

  switch (way) {
    case Way::kLeave: {
      LinuxProcessSource source("/proc", sysRoot, perThreadOnly(journalDir));
      enterAndCheck(source);
      const SysResult off = source.setInBand(pid, false);
      if (!off.ok()) faults += "out of the band: errno " + std::to_string(off.error) + "\n";
      break;
    }
    case Way::kRestoreAll: {
      {
        LinuxProcessSource source("/proc", sysRoot, perThreadOnly(journalDir));
        enterAndCheck(source);
      }
      // What --restore-all does: every listed process leaves, then the rest.
      LinuxProcessSource command("/proc", sysRoot, perThreadOnly(journalDir));
      (void)command.setInBand(pid, false);
      (void)command.releaseLeftovers(true);
      break;
    }
    case Way::kStartAfterKill9: {
      int ready[2];
      if (::pipe2(ready, O_CLOEXEC) != 0) return "no pipe\n";
      const pid_t app = ::fork();
      if (app == 0) {
        LinuxProcessSource source("/proc", sysRoot, perThreadOnly(journalDir));
        source.configureBand(BandSettings{25, BandHolder::kApplication});
        const char answer = source.setInBand(pid, true).ok() ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        for (;;) ::pause();
      }
      ::close(ready[1]);
      char answer = 0;
      if (::read(ready[0], &answer, 1) != 1 || answer != 'y') faults += "the application failed\n";
      ::close(ready[0]);
      testenv::reap(app, SIGKILL);
      for (const auto& [tid, now] : readThreads(pid)) {
        if ((now.ioprio >> kClassShift) != 3) faults += std::to_string(tid) + " not left in the band\n";
      }
      LinuxProcessSource next("/proc", sysRoot, perThreadOnly(journalDir));
      const size_t released = next.releaseLeftovers(false);
      if (released != 1) faults += "released " + std::to_string(released) + " processes\n";
      break;
    }
  }
  faults += differences(before, readThreads(pid));
  if (fs::exists(journalDir + "/band.json")) faults += "the journal still lists something\n";
  return faults;
}

struct WayCase {
  const char* label;
  Way way;
};
constexpr WayCase kWays[] = {
    {"the way out", Way::kLeave},
    {"--restore-all", Way::kRestoreAll},
    {"a start after kill -9 of the application", Way::kStartAfterKill9},
};

TEST(BandOriginals, EveryThreadComesBackToWhatItHad) {
  HybridSys hybrid;
  if (!hybrid.ok()) GTEST_SKIP() << "needs three CPUs, to narrow the affinity and have an efficiency core";
  std::cout << "[ note ] this kernel "
            << (fs::exists("/proc/sys/kernel/sched_util_clamp_max") ? "clamps" : "does not clamp")
            << " utilisation\n";
  for (const auto& c : kWays) {
    ScratchDir journal;
    EXPECT_EQ(roundTrip(c.way, hybrid.root(), journal.path().string()), "") << c.label;
  }
}

// The same as the unprivileged account wwtest, for a process of its own.
TEST(BandOriginals, EveryThreadComesBackWithoutPrivilege) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become the account wwtest";
  const passwd* account = ::getpwnam("wwtest");
  if (account == nullptr) GTEST_SKIP() << "needs the account wwtest";
  HybridSys hybrid;
  if (!hybrid.ok()) GTEST_SKIP() << "needs three CPUs";
  for (const auto& c : kWays) {
    ScratchDir journal;
    ASSERT_EQ(::chown(journal.path().c_str(), account->pw_uid, account->pw_gid), 0);
    ::chmod(journal.path().c_str(), 0700);
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      std::string faults;
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        faults = "could not become wwtest\n";
      } else {
        faults = roundTrip(c.way, hybrid.root(), journal.path().string());
      }
      (void)!::write(report[1], faults.data(), faults.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string faults;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) faults.append(buf, static_cast<size_t>(n));
    ::close(report[0]);
    testenv::reap(child, 0);
    EXPECT_EQ(faults, "") << c.label;
  }
}

// What a thread set for itself while in the band is its own: only the
// controls that still show the band's values go back.
TEST(BandOriginals, AValueAThreadSetInTheBandStays) {
  HybridSys hybrid;
  if (!hybrid.ok()) GTEST_SKIP() << "needs three CPUs";
  ScratchDir journal;
  LinuxProcessSource source("/proc", hybrid.root(), perThreadOnly(journal.path().string()));
  Target target = handTuned();
  ASSERT_TRUE(target.ok());
  const pid_t pid = target.pid();
  const auto before = readThreads(pid);
  ASSERT_TRUE(source.setInBand(pid, true).ok());
  // The leader picks best-effort level 4 (as the process itself could).
  ASSERT_EQ(::syscall(SYS_ioprio_set, kIoprioWho, pid, (2 << kClassShift) | 4), 0);
  ASSERT_TRUE(source.setInBand(pid, false).ok());
  for (const auto& [tid, now] : readThreads(pid)) {
    const long expected = tid == pid ? (2 << kClassShift) | 4 : before.at(tid).ioprio;
    EXPECT_EQ(now.ioprio, expected) << tid;
    EXPECT_EQ(now.cpus, before.at(tid).cpus) << tid;
  }
}

// --restore-all with nothing journalled: a process that chose an idle I/O
// class, or SCHED_IDLE, keeps it; one that carries the band's whole mark
// (what an older build left) comes out the plain way.
TEST(BandOriginals, RestoreAllLeavesWhatAProcessChoseItself) {
  HybridSys hybrid;
  if (!hybrid.ok()) GTEST_SKIP() << "needs three CPUs";
  const bool root = ::geteuid() == 0;
  const int eCore = hybrid.eCore();
  Target idleIo([] { return setIoprio(3, 0) == 0; });
  Target idlePolicy([root] {
    const sched_param param{0};
    return !root || ::sched_setscheduler(0, SCHED_IDLE, &param) == 0;
  });
  Target leftover([root, eCore] {
    const sched_param param{0};
    return setIoprio(3, 0) == 0 && setCpus({eCore}) &&
           (!root || ::sched_setscheduler(0, SCHED_IDLE, &param) == 0);
  });
  ASSERT_TRUE(idleIo.ok() && idlePolicy.ok() && leftover.ok());
  const auto idleIoBefore = readThreads(idleIo.pid());
  const auto idlePolicyBefore = readThreads(idlePolicy.pid());

  ScratchDir journal;
  LinuxProcessSource command("/proc", hybrid.root(), perThreadOnly(journal.path().string()));
  for (const pid_t pid : {idleIo.pid(), idlePolicy.pid(), leftover.pid()}) {
    EXPECT_EQ(command.setInBand(pid, false).error, 0) << pid;
  }
  (void)command.releaseLeftovers(true);

  EXPECT_EQ(differences(idleIoBefore, readThreads(idleIo.pid())), "");
  EXPECT_EQ(differences(idlePolicyBefore, readThreads(idlePolicy.pid())), "");
  if (root) {
    EXPECT_EQ(idlePolicyBefore.begin()->second.policy, SCHED_IDLE);
  }
  for (const auto& [tid, now] : readThreads(leftover.pid())) {
    EXPECT_EQ(now.ioprio >> kClassShift, 0) << tid;
    EXPECT_EQ(now.cpus, cpusOf(0)) << tid;
    EXPECT_EQ(now.policy, SCHED_OTHER) << tid;
  }
}

// A process in the band ends, and a new one takes its pid (clone3 asks for
// it): no way out of the band touches the new one, and neither does a
// start that releases the ended one's record.
TEST(BandOriginals, AProcessThatTookAListedPidIsNeverTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "clone3 with set_tid needs root";
  HybridSys hybrid;
  if (!hybrid.ok()) GTEST_SKIP() << "needs three CPUs";
  ScratchDir journal;
  const std::string dir = journal.path().string();
  LinuxProcessSource source("/proc", hybrid.root(), perThreadOnly(dir));

  Target first = handTuned();
  ASSERT_TRUE(first.ok());
  const pid_t pid = first.pid();
  const uint64_t firstStart = startOf(pid);
  ASSERT_TRUE(source.setInBandOf(pid, firstStart, true).ok());
  const std::string recorded = testenv::readText(dir + "/band.json");
  first.end();
  awaitTickAfter(firstStart);

  // The new process has the band's whole mark, so that even the plain way
  // out would have changed it.
  const int eCore = hybrid.eCore();
  Target second(
      [eCore] {
        const sched_param param{0};
        return setIoprio(3, 0) == 0 && setCpus({eCore}) &&
               ::sched_setscheduler(0, SCHED_IDLE, &param) == 0;
      },
      [] { return true; }, pid);
  ASSERT_TRUE(second.ok()) << "no new process could take pid " << pid;
  ASSERT_NE(startOf(pid), firstStart);
  const auto before = readThreads(pid);

  EXPECT_EQ(source.setInBandOf(pid, firstStart, false).error, ESRCH);
  EXPECT_EQ(source.setInBandOf(pid, firstStart, true).error, ESRCH);
  EXPECT_FALSE(source.setBandQuotaOf(pid, firstStart, 0.3).ok());
  EXPECT_EQ(differences(before, readThreads(pid)), "");
  EXPECT_FALSE(fs::exists(dir + "/band.json")) << "the ended process's record was dropped";

  // --restore-pid and a later start, with the ended process's record back.
  for (const char* label : {"--restore-pid", "a start"}) {
    testenv::writeText(dir + "/band.json", recorded);
    LinuxProcessSource next("/proc", hybrid.root(), perThreadOnly(dir));
    if (std::string_view(label) == "a start") {
      EXPECT_EQ(next.releaseLeftovers(true), 0U) << label;
    } else {
      EXPECT_TRUE(next.setInBand(pid, false).ok()) << label;
    }
    EXPECT_EQ(differences(before, readThreads(pid)), "") << label;
    EXPECT_FALSE(fs::exists(dir + "/band.json")) << label;
  }
}

// The program reaches the band through the energy attribution: a stamped
// call passes through it to the band's own check, which also drops the
// record of a process that ended.
TEST(BandOriginals, TheEnergyAttributionPassesTheStampedCallsOn) {
  ScratchDir journal;
  const std::string dir = journal.path().string();
  testing::TestClock clock(TimePoint{} + std::chrono::seconds(50));
  EnergyAttributingProcessSource source(
      std::make_unique<LinuxProcessSource>("/proc", "/sys", perThreadOnly(dir)), "/proc", nullptr,
      clock);
  Target target([] { return true; });
  ASSERT_TRUE(target.ok());
  const pid_t pid = target.pid();
  const uint64_t start = startOf(pid);
  ASSERT_TRUE(source.setInBandOf(pid, start, true).ok());
  ASSERT_TRUE(fs::exists(dir + "/band.json"));
  target.end();
  EXPECT_EQ(source.setInBandOf(pid, start, false).error, ESRCH);
  EXPECT_FALSE(fs::exists(dir + "/band.json")) << "the ended process's record was dropped";
}

// The same with a CPU budget through cgroup v1, in a directory of this
// test's own: the new process is neither moved nor given a quota, and a
// start that releases the ended one's group leaves it where it is.
TEST(BandOriginals, AProcessThatTookABudgetedPidIsNeitherMovedNorGivenAQuota) {
  const std::string mount = "/sys/fs/cgroup/cpu";
  if (::geteuid() != 0) GTEST_SKIP() << "clone3 with set_tid and cgroup v1 need root";
  if (!fs::exists(mount + "/cpu.cfs_quota_us") || fs::exists("/run/systemd/system")) {
    GTEST_SKIP() << "no cgroup v1 cpu hierarchy of our own to write";
  }
  ScratchDir journal;
  BudgetEnvironment env;
  env.journalDir = journal.path().string();
  env.useSystemd = false;
  env.cgroupTop = "/wattwarden-test-orig";
  const auto groupOf = [&](pid_t pid) {
    const auto lines = membershipsOf("/proc", pid);
    return lines ? v1PathOf(*lines, "cpu").value_or("?") : "?";
  };
  LinuxProcessSource source("/proc", "/sys", env);
  ASSERT_TRUE(source.bandQuotaAvailable());

  Target first([] { return true; });
  ASSERT_TRUE(first.ok());
  const pid_t pid = first.pid();
  const uint64_t firstStart = startOf(pid);
  ASSERT_TRUE(source.setBandQuotaOf(pid, firstStart, 0.3).ok());
  ASSERT_TRUE(groupOf(pid).starts_with(env.cgroupTop + "/band-")) << groupOf(pid);
  const std::string recorded = testenv::readText(journal.path() / "band.json");
  first.end();
  awaitTickAfter(firstStart);
  Target second([] { return true; }, [] { return true; }, pid);
  ASSERT_TRUE(second.ok()) << "no new process could take pid " << pid;
  const std::string home = groupOf(pid);
  ASSERT_FALSE(home.starts_with(env.cgroupTop));

  EXPECT_EQ(source.setBandQuotaOf(pid, firstStart, 0.5).error, ESRCH);
  EXPECT_EQ(source.setInBandOf(pid, firstStart, true).error, ESRCH);
  EXPECT_EQ(groupOf(pid), home);
  EXPECT_NE(::syscall(SYS_ioprio_get, kIoprioWho, pid) >> kClassShift, 3);

  testenv::writeText(journal.path() / "band.json", recorded);
  LinuxProcessSource next("/proc", "/sys", env);
  EXPECT_EQ(next.releaseLeftovers(true), 0U);
  EXPECT_EQ(groupOf(pid), home);
  EXPECT_FALSE(fs::exists(mount + env.cgroupTop)) << "the ended process's group went";
  std::error_code ignored;
  fs::remove(mount + env.cgroupTop, ignored);
}

// A journal of an older build (budgets only, version 1): a start releases
// its process as that build did, threads by the plain way out and out of the
// group.
TEST(BandOriginals, AVersionOneJournalIsReleasedAsBefore) {
  const std::string mount = "/sys/fs/cgroup/cpu";
  if (::geteuid() != 0) GTEST_SKIP() << "cgroup v1 needs root";
  if (!fs::exists(mount + "/cpu.cfs_quota_us") || fs::exists("/run/systemd/system")) {
    GTEST_SKIP() << "no cgroup v1 cpu hierarchy of our own to write";
  }
  Target old([] { return setIoprio(3, 0) == 0; });
  ASSERT_TRUE(old.ok());
  const pid_t pid = old.pid();
  const std::string top = "/wattwarden-test-orig";
  const std::string group = top + "/band-" + std::to_string(pid) + "-" + std::to_string(startOf(pid));
  ASSERT_TRUE(fs::create_directories(mount + group));
  testenv::writeText(mount + group + "/cgroup.procs", std::to_string(pid) + "\n");
  ScratchDir journal;
  testenv::writeText(journal.path() / "band.json",
                     R"({"version":1,"entries":[{"pid":)" + std::to_string(pid) + R"(,"start":)" +
                         std::to_string(startOf(pid)) + R"(,"holder":null,"kind":"cgroup-v1","group":")" +
                         group + R"(","origin":"/"}]})");
  BudgetEnvironment env;
  env.journalDir = journal.path().string();
  env.useSystemd = false;
  env.cgroupTop = top;
  LinuxProcessSource next("/proc", "/sys", env);
  EXPECT_EQ(next.releaseLeftovers(true), 1U);
  for (const auto& [tid, now] : readThreads(pid)) EXPECT_EQ(now.ioprio >> kClassShift, 0) << tid;
  const auto lines = membershipsOf("/proc", pid);
  EXPECT_EQ(lines ? v1PathOf(*lines, "cpu") : std::nullopt, "/");
  EXPECT_FALSE(fs::exists(mount + top));
  EXPECT_FALSE(fs::exists(journal.path() / "band.json"));
  std::error_code ignored;
  fs::remove(mount + group, ignored);
  fs::remove(mount + top, ignored);
}

// The journal's directory removed from outside while a process is in the
// band: it still comes out.
TEST(BandOriginals, LeavingWorksWhenTheJournalWentAway) {
  ScratchDir scratch;
  const std::string dir = (scratch.path() / "journal").string();
  ASSERT_TRUE(fs::create_directory(dir));
  LinuxProcessSource source("/proc", "/sys", perThreadOnly(dir));
  Target target([] { return true; });
  ASSERT_TRUE(target.ok());
  const uint64_t start = startOf(target.pid());
  ASSERT_TRUE(source.setInBandOf(target.pid(), start, true).ok());
  ASSERT_TRUE(fs::exists(dir + "/band.json"));
  fs::remove_all(dir);
  EXPECT_TRUE(source.setInBandOf(target.pid(), start, false).ok());
  for (const auto& [tid, now] : readThreads(target.pid())) {
    EXPECT_NE(now.ioprio >> kClassShift, 3) << tid;
  }
  // Entering now is refused: nothing goes into the band unrecorded.
  EXPECT_NE(source.setInBand(target.pid(), true).error, 0);
  for (const auto& [tid, now] : readThreads(target.pid())) {
    EXPECT_NE(now.ioprio >> kClassShift, 3) << tid;
  }
}

TEST(NamesBandGroup, FindsOurGroupsAndScopesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"0::/wattwarden/band-42-7\n", true},
      {"0::/user.slice/user-1000.slice/wattwarden/band-42-7\n", true},
      {"12:cpu,cpuacct:/wattwarden/band-42-7\n1:name=systemd:/user.slice\n", true},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/wattwarden-band-42-7.scope\n", true},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", false},
      {"0::/wattwarden\n", false},
      {"0::/other/band-42-7\n", false},
      {"0::/app.slice/wattwarden-band-42-7.service\n", false},
      {"", false},
      {"garbage without colons /wattwarden/band-1\n", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(namesBandGroup(text, "/wattwarden"), expected) << text;
  }
  EXPECT_TRUE(namesBandGroup("0::/wattwarden-test-orig/band-1-2\n", "/wattwarden-test-orig"));
  EXPECT_FALSE(namesBandGroup("0::/wattwarden/band-1-2\n", "/wattwarden-test-orig"));
}

}  // namespace
}  // namespace ww::lnx
