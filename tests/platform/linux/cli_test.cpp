// The command line on the real Linux machine, with real processes.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The status stays -1 when the command could not be started or did not exit by itself, so it can't
// be confused with an exit code.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads until end of file or an error. End of file comes only when the last write end of the pipe
// is closed, which is why run closes its own copies before calling this.
std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Runs argv with the real platform and captures both streams.
Outcome run(const std::vector<std::string>& argv) {
  // Each pipe has its read end at 0 and its write end at 1. The child gets the write ends as its
  // streams 1 and 2.
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers. They point into the strings of argv, which outlive the
  // call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The command inherits the environment except for this variable, so a value set for the test
    // run doesn't reach it. The rfind at position 0 is a prefix test.
    if (std::string(*e).rfind("WATTWARDEN_PLATFORM=", 0) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH when the program name has no slash, as with setpriv.
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  // Without closing these, the parent would hold the pipes open itself and the reads below would
  // never see their end.
  close(out[1]);
  close(err[1]);
  Outcome r;
  if (rc == 0) {
    r.out = slurp(out[0]);
    r.err = slurp(err[0]);
    int st = 0;
    // Waits only after both streams are drained, since a child blocked on a full pipe would never
    // exit. This also reaps it.
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  close(out[0]);
  close(err[0]);
  return r;
}

// A sleeping child, optionally running as another user; killed on scope exit.
class Child {
 public:
  explicit Child(std::optional<uid_t> uid = std::nullopt, gid_t gid = 0) {
    pid_ = fork();
    // The child never leaves this branch, so it can't go on to run the rest of the tests as a
    // second copy.
    if (pid_ == 0) {
      if (uid) {
        // The groups must be changed first, because after setuid the process no longer has the
        // right to do so. _exit skips the exit handlers copied from the test program.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*uid) != 0) _exit(9);
      }
      // pause returns after a handled signal, hence the loop.
      for (;;) pause();
    }
  }
  ~Child() {
    // A failed fork leaves -1, and kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The I/O priority keeps its class above the lower 13 bits: 24576 >> 13 is 3, the idle class, and
// 0 means that none was set. -1 tells that the call failed.
int ioprioClass(pid_t pid) {
  const long v = syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, pid);
  return v < 0 ? -1 : static_cast<int>(v >> 13);
}

// One character for each possible CPU, so two masks can be compared as strings; "?" can't equal a
// real mask.
std::string cpuMask(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(pid, sizeof set, &set) != 0) return "?";
  std::string s;
  for (int i = 0; i < CPU_SETSIZE; ++i) s += CPU_ISSET(i, &set) ? '1' : '0';
  return s;
}

// Processes whose effective uid is `uid` and that are not kernel threads,
// counted from /proc the way a person would with cat and grep.
int countFromProc(uid_t uid) {
  int n = 0;
  std::vector<int> pids;
  if (DIR* d = opendir("/proc")) {
    while (const dirent* e = readdir(d)) {
      // atoi gives 0 for names such as "self", so only the numbered directories are kept.
      if (const int pid = std::atoi(e->d_name); pid > 0) pids.push_back(pid);
    }
    closedir(d);
  }
  for (const int pid : pids) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The process may have ended since the directory was listed.
    if (!status) continue;
    std::string line;
    bool mine = false, kthread = false;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) == 0) {
        // Skips "Uid:" and reads two numbers: for a line with 0 and then 999, the effective uid is
        // 999.
        std::istringstream f(line.substr(4));
        unsigned real = 0, effective = 0;
        f >> real >> effective;
        mine = effective == uid;
      }
      if (line.rfind("Kthread:\t1", 0) == 0) kthread = true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name may itself hold parentheses and blanks, so the fields are counted from the last
    // ')'. Skipping it and the blank after it lands on the state, and the flags are the seventh
    // value from there.
    const auto close = text.rfind(')');
    if (close != std::string::npos) {
      std::istringstream f(text.substr(close + 2));
      std::string state;
      long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
      unsigned long flags = 0;
      f >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags;
      // Either this bit or the Kthread line above is enough to leave the process out.
      if ((flags & 0x00200000UL) != 0) kthread = true;
    }
    if (mine && !kthread) ++n;
  }
  return n;
}

// Puts setpriv in front of the command, which needs root. The one name serves as both user and
// group, so a group of that name must exist as well. "--" ends setpriv's own options.
std::vector<std::string> as(const std::optional<std::string>& user, std::vector<std::string> cmd) {
  if (!user) return cmd;
  std::vector<std::string> v = {"setpriv", "--reuid=" + *user, "--regid=" + *user, "--clear-groups",
                                "--"};
  v.insert(v.end(), cmd.begin(), cmd.end());
  return v;
}

const char* kTestUser = "wwtest";

// The unprivileged account, when this test can act as it.
std::optional<passwd> testAccount() {
  // Only root can switch to the other account.
  if (geteuid() != 0) return std::nullopt;
  const passwd* pw = getpwnam(kTestUser);
  if (pw == nullptr) return std::nullopt;
  // The copy is shallow: its string pointers still lead to storage that a later getpwnam may
  // overwrite. Only the numeric ids are used from it.
  return *pw;
}

// Runs each test twice, as the current user and as the test account. An empty account_ means the
// current user, and user_ is then empty too, so that as() leaves commands unchanged.
class LinuxCli : public ::testing::TestWithParam<bool> {
 protected:
  // The user the commands run as: ourselves, or the unprivileged test account.
  void SetUp() override {
    if (GetParam()) {
      account_ = testAccount();
      // The skip returns from SetUp and the test body doesn't run, so the lines below can rely on
      // account_.
      if (!account_) GTEST_SKIP() << "needs root and the account " << kTestUser;
      user_ = kTestUser;
      uid_ = account_->pw_uid;
    } else {
      uid_ = geteuid();
    }
  }
  // Starts the child under the same user as the commands, so that they are allowed to change it.
  std::unique_ptr<Child> child() {
    if (account_) return std::make_unique<Child>(account_->pw_uid, account_->pw_gid);
    return std::make_unique<Child>();
  }
  std::optional<passwd> account_;
  std::optional<std::string> user_;
  uid_t uid_ = 0;
};

TEST_P(LinuxCli, ThrottleAndRestoreAChildReadBackFromTheKernel) {
  auto c = child();
  const std::string pid = std::to_string(c->pid());
  const std::string maskBefore = cpuMask(c->pid());
  // The restore below is expected to bring back class 0, which proves something only if the child
  // started there.
  ASSERT_EQ(ioprioClass(c->pid()), 0);

  Outcome r = run(as(user_, {WW_BINARY, "--throttle-pid", pid}));
  EXPECT_EQ(r.out, "setBackground(" + pid + ", true) -> ok\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ioprioClass(c->pid()), 3);  // idle
  // SCHED_IDLE only with CAP_SYS_NICE: root has it, the test account does not.
  EXPECT_EQ(sched_getscheduler(c->pid()), uid_ == 0 ? SCHED_IDLE : SCHED_OTHER);

  r = run(as(user_, {WW_BINARY, "--restore-pid", pid}));
  EXPECT_EQ(r.out, "setBackground(" + pid + ", false) -> ok\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ioprioClass(c->pid()), 0);
  EXPECT_EQ(sched_getscheduler(c->pid()), SCHED_OTHER);
  EXPECT_EQ(cpuMask(c->pid()), maskBefore);
}

// The pid lies far above the largest that Linux hands out, so it can't belong to a process. Errno
// 3 is ESRCH.
TEST_P(LinuxCli, RestoringAPidThatDoesNotExistGivesTheSystemsError) {
  const Outcome r = run(as(user_, {WW_BINARY, "--restore-pid", "2147483647"}));
  EXPECT_EQ(r.out, "setBackground(2147483647, false) -> FAILED errno=3\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(LinuxCli, AnotherUsersProcessIsRefused) {
  if (!account_) GTEST_SKIP() << "only as the unprivileged account";
  // Keeps the test's own uid, which is root here because account_ is set only when the test runs
  // as root. The command's errno 1 is EPERM.
  Child rootChild;  // belongs to root
  const std::string pid = std::to_string(rootChild.pid());
  const Outcome r = run(as(user_, {WW_BINARY, "--throttle-pid", pid}));
  EXPECT_EQ(r.out, "setBackground(" + pid + ", true) -> FAILED errno=1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ioprioClass(rootChild.pid()), 0);
}

// The number a command reports against /proc counted just before and just
// after it (the command's own process is one of the user's). Processes come
// and go on a live machine, so a few attempts are allowed.
void expectCountMatchesProc(const std::optional<std::string>& user, uid_t uid,
                            const std::string& option, const std::string& prefix) {
  std::string last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int before = countFromProc(uid);
    const Outcome r = run(as(user, {WW_BINARY, option}));
    const int after = countFromProc(uid);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.rfind(prefix, 0), 0U) << r.out;
    last = r.out;
    const int reported = std::atoi(r.out.c_str() + prefix.size());
    // Equal counts on both sides suggest that nothing changed meanwhile. With 2 before and 2
    // after, the command must report 3, as it counts itself.
    if (before == after && reported == before + 1) return;
  }
  ADD_FAILURE() << "count never matched /proc: " << last;
}

TEST_P(LinuxCli, RestoreAllAndDumpCountTheUsersProcessesLikeProc) {
  // The two children make sure that the user has processes to count, even if the account is
  // otherwise idle.
  auto a = child();
  auto b = child();
  expectCountMatchesProc(user_, uid_, "--restore-all", "cleared background state on ");
  expectCountMatchesProc(user_, uid_, "--dump",
                         "processes owned by uid " + std::to_string(uid_) + ": ");
  const Outcome r = run(as(user_, {WW_BINARY, "--dump"}));
  const std::string front = "frontmost (never throttled): nil\nbackground band: ";
  // The rest of the line after this text is the mechanism, cut out here and checked at the end.
  const size_t band = r.out.find(front);
  ASSERT_NE(band, std::string::npos) << r.out;
  const size_t end = r.out.find('\n', band + front.size());
  ASSERT_NE(end, std::string::npos);
  const std::string mechanism = r.out.substr(band + front.size(), end - band - front.size());
  // Then the meter, which depends on the machine and the user: RAPL (root,
  // or the group), an APU's sensor, or the estimate from CPU time.
  const size_t meterEnd = r.out.find('\n', end + 1);
  ASSERT_NE(meterEnd, std::string::npos) << r.out;
  const std::string meter = r.out.substr(end + 1, meterEnd - end - 1);
  EXPECT_TRUE(meter == "energy: RAPL" || meter.rfind("energy: APU sensor (", 0) == 0 ||
              meter.rfind("energy: estimated from CPU time, ", 0) == 0)
      << r.out;
  // Then the actuator: the default, nothing being stored for this user.
  const std::string actuator = "Match Charger actuator: phases\n";
  ASSERT_EQ(r.out.substr(meterEnd + 1, actuator.size()), actuator) << r.out;
  // 43 is the length of the expected text, 27 + 2 + 14 characters, and must change with it.
  EXPECT_EQ(r.out.substr(meterEnd + 1 + actuator.size(), 43),
            "would throttle: 0 processes\n\nnever slowed: ")
      << r.out;
  // Root may write this machine's cgroup v1 cpu hierarchy; nobody else may.
  const bool budgets = ::geteuid() == 0 && uid_ == 0 &&
                       std::filesystem::exists("/sys/fs/cgroup/cpu/cpu.cfs_quota_us") &&
                       !std::filesystem::exists("/run/systemd/system");
  // Root without that cgroup hierarchy is left unchecked, as the mechanism then depends on the
  // machine.
  if (budgets) {
    EXPECT_EQ(mechanism,
              "CPU budget 25% of one CPU per application, through cgroup v1 (/sys/fs/cgroup/cpu)");
  } else if (uid_ != 0) {
    EXPECT_EQ(mechanism.rfind("priority only (", 0), 0U) << mechanism;
  }
}

TEST_P(LinuxCli, RestoreAllTakesEveryProcessOutOfTheBand) {
  auto c = child();
  const std::string pid = std::to_string(c->pid());
  ASSERT_EQ(run(as(user_, {WW_BINARY, "--throttle-pid", pid})).status, 0);
  // Makes sure that the child really is in the idle class, or the check after the restore would
  // prove nothing.
  ASSERT_EQ(ioprioClass(c->pid()), 3);
  EXPECT_EQ(run(as(user_, {WW_BINARY, "--restore-all"})).status, 0);
  EXPECT_EQ(ioprioClass(c->pid()), 0);
}

// The names become part of the test names, so they must be distinct and free of punctuation.
INSTANTIATE_TEST_SUITE_P(AsUser, LinuxCli, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Unprivileged" : "Self"; });

}  // namespace
