/*
 * Checks that processes move into a low-priority background band and come back, mostly by
 * comparing what the kernel reports per thread. The helpers at the top read I/O priority, policy,
 * affinity and utilisation clamp through raw system calls; Sleeper supplies a three-thread process
 * to act on, FakeSys a made-up sysfs tree that decides which cores count as efficient, and
 * PrivateJournal a scratch journal directory. roundTrip ties them together: snapshot, enter,
 * snapshot, leave, snapshot, with the differences returned as text. Fixtures are declared before
 * the process source that uses their directories, so these are removed only after the source is
 * gone.
 */
#include "platform/linux/band/background_band.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/linux/procs/linux_process_source.h"
#include "platform/linux/base/proc_parse.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;

// An I/O priority value keeps its class in the bits from 13 up, hence the shifts below: an
// idle-class thread reads as 3 << 13 = 24576, and 24576 >> 13 gives 3 again.
constexpr int kIdleClass = 3;

// --- Reading the kernel's view of a thread ----------------------------------

struct SchedAttrRecord {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime, deadline, period;
  uint32_t utilMin, utilMax;
};

struct ThreadState {
  long ioprio = -1;
  int policy = -1;
  std::vector<int> cpus;
  uint32_t utilMax = 0;
};

// A file that cannot be opened gives an empty string, so callers that search the text simply find
// nothing.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<int32_t> threadsOf(pid_t pid) {
  std::vector<int32_t> tids;
  std::error_code ec;
  // With the error code, a process that is gone yields an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (const auto tid = parsePidName(entry.path().filename().string())) tids.push_back(*tid);
  }
  return tids;
}

// A tid of 0 means the calling thread. The result is in ascending order, which lets callers
// compare two lists directly and take back() as the highest CPU; a failed call gives an empty
// list.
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

// Linux keeps these settings per thread, so looking at the process's first thread alone would miss
// one that was left behind. Keying by tid lets a later snapshot be matched to an earlier one.
std::map<int32_t, ThreadState> readThreads(pid_t pid) {
  std::map<int32_t, ThreadState> threads;
  for (const int32_t tid : threadsOf(pid)) {
    ThreadState& t = threads[tid];
    t.ioprio = ::syscall(SYS_ioprio_get, 1, tid);
    // The kernel may report the reset-on-fork flag mixed into the policy number; it is masked off
    // so that the value compares equal to a plain policy such as SCHED_IDLE.
    t.policy = ::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    t.cpus = cpusOf(tid);
    SchedAttrRecord attr{};
    // Where the call fails, utilMax stays 0; roundTrip looks at it only if
    // kernelClampsUtilisation() said yes.
    if (::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) == 0) t.utilMax = attr.utilMax;
  }
  return threads;
}

// CAP_SYS_NICE as /proc/self/status shows it.
bool statusShowsSysNice() {
  const std::string status = readText("/proc/self/status");
  const size_t at = status.find("CapEff:\t");
  if (at == std::string::npos) return false;
  // The label is 8 characters long and 16 hex digits follow it. CAP_SYS_NICE is capability number
  // 23: a mask of 0000000000800000 shifted right by 23 leaves 1.
  return (std::stoull(status.substr(at + 8, 16), nullptr, 16) >> 23) & 1U;
}

// Whether this kernel clamps utilisation: setting our own thread's clamp to
// the value it has must work.
bool kernelClampsUtilisation() {
  SchedAttrRecord attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
  attr.size = sizeof attr;
  // These flags keep the policy and its parameters as they are and apply the upper clamp alone, so
  // the probe does not otherwise change the calling thread.
  attr.flags = 0x08 | 0x10 | 0x40;
  attr.utilMax = kFullUtil;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

// --- Processes to act on ----------------------------------------------------

// A forked child with two more threads, all asleep; `setUp` runs before the
// threads start, `leaderSetUp` in the first thread after they started. The
// child is killed and reaped when this goes out of scope.
class Sleeper {
 public:
  explicit Sleeper(const std::function<bool()>& setUp = [] { return true; },
                   const std::function<bool()>& leaderSetUp = [] { return true; }) {
    // The pipe makes the constructor wait until the child has started its threads and run both
    // callbacks. Without it a test could list the threads too early and see fewer than three.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // Threads inherit settings and credentials from the one that creates them, so what setUp
      // changes reaches all three, while a raw per-thread call in leaderSetUp changes the first
      // alone.
      char answer = setUp() ? 'y' : 'n';
      for (int i = 0; i < 2; ++i) {
        std::thread([] {
          for (;;) ::pause();
        }).detach();
      }
      if (!leaderSetUp()) answer = 'n';
      (void)!::write(ready[1], &answer, 1);
      // The child must never return from this constructor, or it would go on to run the rest of
      // the test as a second copy.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    // If the child dies before answering, the read meets end of file and returns 0, since the
    // parent has closed its own write end; ok_ then stays false rather than the test hanging.
    ok_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper() { end(); }
  pid_t pid() const { return pid_; }
  bool ok() const { return ok_; }
  // Reaps as well as kills, so that the process is really gone and not a zombie. pid_ keeps its
  // number, which lets a test ask for a process that no longer exists.
  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A sysfs tree under /tmp, readable by every user, removed at the end.
class FakeSys {
 public:
  explicit FakeSys(const std::map<std::string, std::string>& files) {
    // mkdtemp fills in the pattern in place, so it has to be a writable array. It creates the
    // directory for its owner alone; the mode is widened afterwards because a child running as
    // another user reads the tree.
    char pattern[] = "/tmp/ww-sys-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::chmod(root_.c_str(), 0755);
    for (const auto& [rel, text] : files) {
      fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
      std::ofstream(root_ + "/" + rel) << text;
    }
  }
  ~FakeSys() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Writes the sysfs form that parseCpuList reads: {0, 2} becomes "0,2" and a newline, an empty list
// just the newline.
std::string cpuList(const std::vector<int>& cpus) {
  std::string text;
  for (const int cpu : cpus) {
    if (!text.empty()) text += ',';
    text += std::to_string(cpu);
  }
  return text + "\n";
}

// An Intel-style hybrid tree that makes the last CPU we may run on the only
// efficiency core; nothing when we may run on one CPU only.
std::optional<std::map<std::string, std::string>> hybridTreeOverOurCpus() {
  std::vector<int> cpus = cpusOf(0);
  // Two CPUs are the minimum because a tree without performance cores counts as having no
  // efficiency cores. With CPUs 0 to 3 allowed, cpu_atom gets 3 and cpu_core gets 0,1,2.
  if (cpus.size() < 2) return std::nullopt;
  const int efficient = cpus.back();
  cpus.pop_back();
  return std::map<std::string, std::string>{
      {"bus/event_source/devices/cpu_atom/cpus", cpuList({efficient})},
      {"bus/event_source/devices/cpu_core/cpus", cpuList(cpus)},
  };
}

// Moves `pid` into the band and out again and reports every thread that does
// not show what the kernel should show, one line each; empty when all is well.
// Runs without the test framework, so that a child that changed its user can
// use it too.
std::string roundTrip(LinuxProcessSource& source, pid_t pid, bool idlePolicy) {
  std::ostringstream faults;
  const bool clamps = kernelClampsUtilisation();
  const auto before = readThreads(pid);
  // The first thread plus the two that Sleeper starts. Faults are collected and the run goes on,
  // so one report shows everything that went wrong.
  if (before.size() != 3) faults << "expected 3 threads, saw " << before.size() << "\n";

  const SysResult on = source.setInBand(pid, true);
  if (!on.ok()) faults << "into the band: errno " << on.error << "\n";
  const auto during = readThreads(pid);
  for (const auto& [tid, was] : before) {
    const ThreadState& now = during.at(tid);
    if ((now.ioprio >> 13) != kIdleClass) faults << tid << ": I/O priority " << now.ioprio << " in the band\n";
    // Callers set idlePolicy when they hold CAP_SYS_NICE; otherwise the policy must be the one the
    // thread had before.
    const int policy = idlePolicy ? SCHED_IDLE : was.policy;
    if (now.policy != policy) faults << tid << ": policy " << now.policy << " in the band\n";
    std::vector<int> cpus = was.cpus;
    const auto& eCores = source.efficiencyCores();
    // The expected affinity is the overlap of the thread's earlier CPUs and the efficiency cores:
    // 0,1,2,3 with efficiency core 3 leaves 3. Without efficiency cores it must not change at all.
    if (!eCores.empty()) {
      std::erase_if(cpus, [&](int c) { return std::find(eCores.begin(), eCores.end(), c) == eCores.end(); });
    }
    if (now.cpus != cpus) faults << tid << ": affinity " << cpuList(now.cpus);
    if (clamps && now.utilMax != kBackgroundUtilMax) faults << tid << ": uclamp_max " << now.utilMax << "\n";
  }

  const SysResult off = source.setInBand(pid, false);
  if (!off.ok()) faults << "out of the band: errno " << off.error << "\n";
  const auto after = readThreads(pid);
  for (const auto& [tid, was] : before) {
    const ThreadState& now = after.at(tid);
    // Class none reads back as 0, or as what the kernel derives from the nice
    // value where it reported that before.
    if (now.ioprio != 0 && now.ioprio != was.ioprio) faults << tid << ": I/O priority " << now.ioprio << " after\n";
    if (now.policy != was.policy) faults << tid << ": policy " << now.policy << " after\n";
    if (now.cpus != was.cpus) faults << tid << ": affinity " << cpuList(now.cpus) << " after\n";
    // Compared with the full value and not with the earlier one: leaving the band is expected to
    // lift the clamp entirely.
    if (clamps && now.utilMax != kFullUtil) faults << tid << ": uclamp_max " << now.utilMax << " after\n";
  }
  return faults.str();
}

// --- Detection of efficiency cores -------------------------------------------

TEST(ParseCpuList, ReadsSysfsLists) {
  // An empty list and a malformed one are different results: a bare newline gives an empty vector,
  // while one bad piece, as in "1,,2", rejects the whole text. Good lists come back sorted and
  // without duplicates, so "3,1,3" gives 1 and 3.
  const std::pair<std::string, std::optional<std::vector<int>>> cases[] = {
      {"0-3,8,10-11\n", std::vector<int>{0, 1, 2, 3, 8, 10, 11}},
      {"16-23\n", std::vector<int>{16, 17, 18, 19, 20, 21, 22, 23}},
      {"5", std::vector<int>{5}},
      {"3,1,3\n", std::vector<int>{1, 3}},
      {"\n", std::vector<int>{}},
      {"", std::vector<int>{}},
      {"3-1", std::nullopt},
      {"1,,2", std::nullopt},
      {"1,", std::nullopt},
      {",1", std::nullopt},
      {"-3", std::nullopt},
      {"1-", std::nullopt},
      {"0-3-5", std::nullopt},
      {"a", std::nullopt},
      {"0 - 3", std::nullopt},
      {"0-99999999999999999999", std::nullopt},
      {"0-4000000000", std::nullopt},  // far past any CPU count
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseCpuList(text), expected) << text;
}

TEST(DetectEfficiencyCores, ReadsRecordedSysfsTrees) {
  const std::string pmu = "bus/event_source/devices/";
  const std::string cpu = "devices/system/cpu/";
  struct Case {
    const char* label;
    std::map<std::string, std::string> files;
    std::vector<int> expected;
  };
  // The rows fix the precedence: with both Intel lists present, equal capacities of 1024 do not
  // matter. Otherwise a CPU counts when its capacity is below the highest one, so 325 and 870 both
  // qualify beside 1024. Unreadable capacities and directories such as cpufreq are passed over,
  // and cpu10 sorts after cpu2.
  const Case cases[] = {
      {"Intel hybrid laptop",
       {{pmu + "cpu_core/cpus", "0-7\n"}, {pmu + "cpu_atom/cpus", "8-15\n"}},
       {8, 9, 10, 11, 12, 13, 14, 15}},
      {"Intel hybrid with capacities as well",
       {{pmu + "cpu_core/cpus", "0-3\n"}, {pmu + "cpu_atom/cpus", "4-5\n"},
        {cpu + "cpu0/cpu_capacity", "1024\n"}, {cpu + "cpu4/cpu_capacity", "1024\n"}},
       {4, 5}},
      {"Intel tree without performance cores",
       {{pmu + "cpu_atom/cpus", "0-3\n"}},
       {}},
      {"Intel tree with no efficiency core online",
       {{pmu + "cpu_core/cpus", "0-7\n"}, {pmu + "cpu_atom/cpus", "\n"}},
       {}},
      {"ARM big.LITTLE (RK3588)",
       {{cpu + "cpu0/cpu_capacity", "530\n"}, {cpu + "cpu1/cpu_capacity", "530\n"},
        {cpu + "cpu2/cpu_capacity", "530\n"}, {cpu + "cpu3/cpu_capacity", "530\n"},
        {cpu + "cpu4/cpu_capacity", "1024\n"}, {cpu + "cpu5/cpu_capacity", "1024\n"},
        {cpu + "cpu6/cpu_capacity", "1024\n"}, {cpu + "cpu7/cpu_capacity", "1024\n"},
        {cpu + "cpufreq/cpu_capacity", "1\n"}},
       {0, 1, 2, 3}},
      {"ARM with three kinds of core",
       {{cpu + "cpu0/cpu_capacity", "325\n"}, {cpu + "cpu1/cpu_capacity", "325\n"},
        {cpu + "cpu2/cpu_capacity", "870\n"}, {cpu + "cpu3/cpu_capacity", "1024\n"},
        {cpu + "cpu10/cpu_capacity", "870\n"}},
       {0, 1, 2, 10}},
      {"ARM with an unreadable capacity",
       {{cpu + "cpu0/cpu_capacity", "garbage\n"}, {cpu + "cpu1/cpu_capacity", "1024\n"},
        {cpu + "cpu2/cpu_capacity", "512\n"}},
       {2}},
      {"one kind of core",
       {{cpu + "cpu0/cpu_capacity", "1024\n"}, {cpu + "cpu1/cpu_capacity", "1024\n"}},
       {}},
      {"nothing known", {{"kernel/dummy", "\n"}}, {}},
  };
  for (const auto& c : cases) {
    FakeSys sys(c.files);
    EXPECT_EQ(detectEfficiencyCores(sys.root()), c.expected) << c.label;
  }
}

// --- The band on real processes ---------------------------------------------

// A journal directory of the test's own (the band journals every entry),
// for `uid` when given; the per-thread band only.
class PrivateJournal {
 public:
  explicit PrivateJournal(std::optional<uid_t> uid = std::nullopt) {
    char pattern[] = "/tmp/ww-journal-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // The directory is open to its owner only, so a test that drops to another user must hand it
    // over; a group of -1 leaves the group as it is.
    if (uid) (void)!::chown(dir_.c_str(), *uid, static_cast<gid_t>(-1));
  }
  ~PrivateJournal() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  BudgetEnvironment env() const {
    BudgetEnvironment e;
    e.journalDir = dir_;
    e.useSystemd = false;
    e.useCgroupfs = false;
    return e;
  }

 private:
  std::string dir_;
};

TEST(BackgroundBand, EveryThreadGoesInAndComesBack) {
  // One CPU with one capacity means no efficiency cores whatever the real machine has, so affinity
  // must stay untouched here.
  FakeSys oneKindOfCore(std::map<std::string, std::string>{{"devices/system/cpu/cpu0/cpu_capacity", "1024\n"}});
  PrivateJournal journal;
  LinuxProcessSource source("/proc", oneKindOfCore.root(), journal.env());
  ASSERT_TRUE(source.efficiencyCores().empty());
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.ok());
  EXPECT_EQ(roundTrip(source, sleeper.pid(), statusShowsSysNice()), "");
}

TEST(BackgroundBand, ConfinesToEfficiencyCoresAndBack) {
  const auto tree = hybridTreeOverOurCpus();
  if (!tree) GTEST_SKIP() << "needs at least two CPUs";
  FakeSys hybrid(*tree);
  PrivateJournal journal;
  LinuxProcessSource source("/proc", hybrid.root(), journal.env());
  ASSERT_EQ(source.efficiencyCores().size(), 1U);
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.ok());
  EXPECT_EQ(roundTrip(source, sleeper.pid(), statusShowsSysNice()), "");
}

TEST(BackgroundBand, PidZeroIsThisProcess) {
  PrivateJournal journal;
  LinuxProcessSource source("/proc", "/sys", journal.env());
  const int32_t me = static_cast<int32_t>(::gettid());
  ASSERT_EQ(source.setInBand(0, true).error, 0);
  EXPECT_EQ(readThreads(::getpid()).at(me).ioprio >> 13, kIdleClass);
  ASSERT_EQ(source.setInBand(0, false).error, 0);
  EXPECT_NE(readThreads(::getpid()).at(me).ioprio >> 13, kIdleClass);
  EXPECT_EQ(readThreads(::getpid()).at(me).policy, SCHED_OTHER);
}

TEST(BackgroundBand, RefusalsCarryTheSystemsErrorNumber) {
  PrivateJournal journal;
  LinuxProcessSource source("/proc", "/sys", journal.env());
  Sleeper gone;
  ASSERT_TRUE(gone.ok());
  gone.end();
  EXPECT_EQ(source.setInBand(gone.pid(), true).error, ESRCH);
  EXPECT_EQ(source.setInBand(gone.pid(), false).error, ESRCH);

  // Exited but not yet reaped: the kernel would take every call and do nothing.
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ASSERT_GT(zombie, 0);
  // The state letter follows the name's closing parenthesis in stat. The zombie stays visible
  // until the waitpid below, so the loop cannot miss that state.
  while (readText("/proc/" + std::to_string(zombie) + "/stat").find(") Z ") == std::string::npos) {
    std::this_thread::yield();
  }
  EXPECT_EQ(source.setInBand(zombie, true).error, ESRCH);
  ::waitpid(zombie, nullptr, 0);

  Sleeper alive;
  ASSERT_TRUE(alive.ok());
  // A negative number must be refused, not taken for the process it negates; the next check shows
  // that the sleeper was not moved.
  EXPECT_EQ(source.setInBand(-alive.pid(), true).error, EINVAL);
  EXPECT_NE(readThreads(alive.pid()).begin()->second.ioprio >> 13, kIdleClass);

  const std::string kthreadd = readText("/proc/2/stat");
  // Inside a PID namespace, process 2 may be missing or something ordinary, so the kernel-thread
  // refusal is checked only when the name matches.
  if (kthreadd.rfind("2 (kthreadd) ", 0) == 0) {
    EXPECT_EQ(source.setInBand(2, true).error, EPERM);
  }
}

// As root, a child turns into the unprivileged account "wwtest" and throttles
// and restores a process of its own: everything must come back without any
// privilege. It must not touch a process of root.
TEST(BackgroundBand, ReversibleWithoutPrivilege) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become the account wwtest";
  const passwd* account = ::getpwnam("wwtest");
  if (account == nullptr) {
    GTEST_SKIP() << "needs the account wwtest (useradd --system --no-create-home wwtest)";
  }
  // getpwnam returns storage that a later lookup may overwrite, so the ids are copied out at once.
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  const auto tree = hybridTreeOverOurCpus();
  FakeSys sys(tree ? *tree : std::map<std::string, std::string>{{"none/x", ""}});
  PrivateJournal journal(uid);

  Sleeper rootsOwn;
  ASSERT_TRUE(rootsOwn.ok());
  const auto rootsBefore = readThreads(rootsOwn.pid());
  // Its first thread becomes wwtest (the raw call changes that thread only),
  // the two others stay root's: wwtest may move the first, not the others.
  Sleeper mixed([] { return true; },
                [uid] { return ::syscall(SYS_setresuid, uid, uid, uid) == 0; });
  ASSERT_TRUE(mixed.ok());

  // Test failures recorded in a forked child would be lost with its memory, so it sends its faults
  // back as text.
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string faults;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      faults = "could not become wwtest\n";
    } else {
      if (statusShowsSysNice()) faults += "still holds CAP_SYS_NICE\n";
      LinuxProcessSource source("/proc", sys.root(), journal.env());
      // Forked after the change of user, so it belongs to wwtest. It also inherits the report
      // pipe's write end, and must end with this block or the parent's read would never meet end
      // of file.
      Sleeper own;
      faults += own.ok() ? roundTrip(source, own.pid(), false) : "no child of its own\n";
      const int refused = source.setInBand(rootsOwn.pid(), true).error;
      if (refused != EPERM) faults += "root's process: errno " + std::to_string(refused) + "\n";
      // All or nothing: the first thread, moved before the refusal, is moved back.
      const int partial = source.setInBand(mixed.pid(), true).error;
      if (partial != EPERM) faults += "partly root's process: errno " + std::to_string(partial) + "\n";
      for (const auto& [tid, now] : readThreads(mixed.pid())) {
        if ((now.ioprio >> 13) == kIdleClass) faults += std::to_string(tid) + " left in the band\n";
      }
    }
    (void)!::write(report[1], faults.data(), faults.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string faults;
  char buf[512];
  // Drains the pipe before waiting for the child; in the other order a report larger than the
  // pipe's buffer would block both processes.
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) faults.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An empty report alone proves nothing, as a child that crashed before writing would leave one
  // too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(faults, "");

  const auto rootsAfter = readThreads(rootsOwn.pid());
  for (const auto& [tid, was] : rootsBefore) {
    EXPECT_EQ(rootsAfter.at(tid).ioprio, was.ioprio) << tid;
    EXPECT_EQ(rootsAfter.at(tid).cpus, was.cpus) << tid;
  }
}

}  // namespace
}  // namespace ww::lnx
