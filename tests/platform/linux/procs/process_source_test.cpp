#include "platform/linux/procs/linux_process_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "platform/linux/base/proc_parse.h"
#include "procs/process_table.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string recorded(const std::string& name) {
  return readText(std::string(WW_FIXTURES) + "/proc/" + name);
}

// A directory tree under /tmp standing for /proc, removed at the end.
class FakeProc {
 public:
  FakeProc() {
    char pattern[] = "/tmp/ww-proc-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  ~FakeProc() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }
  void dir(const std::string& rel) { fs::create_directories(root_ + "/" + rel); }
  void file(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }
  // The entry names in the order the file system lists them.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(root_.c_str());
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
  }

 private:
  std::string root_;
};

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

// A forked child that runs `setUp`, reports, then sleeps until it is killed;
// killed and reaped when it goes out of scope. With `wanted`, the child has
// that pid, or there is no child (not ok()).
class Child {
 public:
  explicit Child(const std::function<bool()>& setUp = [] { return true; }, pid_t wanted = 0) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = spawn(wanted);
    if (pid_ == 0) {
      ::close(ready[0]);
      const char answer = setUp() ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  // A child that replaces itself with `path`; ready once the exec happened.
  static Child exec(const char* path, const char* arg) {
    Child c(Unstarted{});
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return c;
    c.pid_ = ::fork();
    if (c.pid_ == 0) {
      ::execl(path, path, arg, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    char byte;
    c.ok_ = c.pid_ > 0 && ::read(ready[0], &byte, 1) == 0;  // end of file: exec closed it
    ::close(ready[0]);
    return c;
  }
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), ok_(other.ok_) {}
  Child& operator=(Child&&) = delete;
  ~Child() { end(); }

  pid_t pid() const { return pid_; }
  bool ok() const { return ok_; }
  void end() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ended_ = true;
  }

 private:
  struct Unstarted {};
  explicit Child(Unstarted) {}
  pid_t pid_ = -1;
  bool ok_ = false;
  bool ended_ = false;
};

bool contains(const std::vector<int32_t>& pids, int32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

std::optional<uint32_t> statusEffectiveUid(int32_t pid) {
  return parseStatusEffectiveUid(readText("/proc/" + std::to_string(pid) + "/status"));
}

// This process's open descriptors and what they are open on, as
// /proc/self/fd shows them (a removed file's with " (deleted)" added).
std::vector<std::pair<int, std::string>> openDescriptors() {
  std::vector<std::pair<int, std::string>> fds;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(it->path(), linkError).string();
    if (!linkError) fds.emplace_back(std::stoi(it->path().filename()), target);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The descriptors open on a path starting with `prefix`.
std::vector<int> descriptorsOn(const std::string& prefix) {
  std::vector<int> fds;
  for (const auto& [fd, target] : openDescriptors()) {
    if (target.starts_with(prefix)) fds.push_back(fd);
  }
  return fds;
}

// The descriptors open on some /proc/PID/stat.
std::vector<int> statDescriptors() {
  std::vector<int> fds;
  for (const auto& [fd, target] : openDescriptors()) {
    if (target.starts_with("/proc/") && target.ends_with("/stat")) fds.push_back(fd);
  }
  return fds;
}

bool closeOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A /proc/PID/stat line with the given name, CPU ticks and start time.
std::string statLine(int pid, const std::string& name, uint64_t ticks, uint64_t start) {
  std::ostringstream s;
  s << pid << " (" << name << ") S 1 " << pid << ' ' << pid << " 0 -1 4194560 812 0 3 0 " << ticks
    << " 0 0 0 20 0 1 0 " << start << " 12345678 512 18446744073709551615 1 1 0 0 0 0 0\n";
  return s.str();
}

// kthreadd, when this /proc shows the whole machine (not a pid namespace).
bool kthreaddIsPid2() {
  const std::string text = readText("/proc/2/stat");
  const auto stat = parseStat(text);
  return stat && stat->comm == "kthreadd" && stat->ppid == 0;
}

// --- A /proc built from recorded text ---------------------------------------

TEST(FakeProc, ListsPidEntriesInDirectoryOrder) {
  FakeProc proc;
  const std::set<std::string> pids = {"1", "42", "300", "7", "99"};
  for (const auto& name : pids) proc.dir(name);
  for (const char* other : {"sys", "007", "2147483648", "12abc", "thread-self"}) proc.dir(other);
  fs::create_directory_symlink("42", proc.root() + "/self");

  std::vector<int32_t> expected;
  for (const auto& name : proc.listing()) {
    if (pids.count(name) != 0) expected.push_back(std::stoi(name));
  }
  LinuxProcessSource source(proc.root());
  EXPECT_EQ(source.listPids(), expected);
}

TEST(FakeProc, ShortInfoFromRecordedText) {
  FakeProc proc;
  proc.file("2937/stat", recorded("bash.stat"));
  proc.file("12992/stat", recorded("forged-name.stat"));
  proc.file("2/stat", recorded("kthreadd.stat"));
  proc.file("10/stat", recorded("kworker.stat"));
  proc.dir("500");  // exited between the listing and the read
  proc.file("501/stat", "");
  proc.file("502/stat", "502 (cut) S 1 502 50");
  proc.file("503/stat", "9999 (other) S 1 1 1 0 -1 64 0\n");
  proc.file("504/stat", "504 (a-name-longer-than-15) S 1 504 504 0 -1 4194304 0\n");
  proc.file("505", "not a directory");

  // The owner is the directory's owner: as root, give one directory away.
  uint32_t bashOwner = static_cast<uint32_t>(::geteuid());
  if (::geteuid() == 0) {
    bashOwner = 12345;
    ASSERT_EQ(::chown((proc.root() + "/2937").c_str(), bashOwner, 0), 0);
  }
  const uint32_t me = static_cast<uint32_t>(::geteuid());

  struct Case {
    int32_t pid;
    std::optional<ShortInfo> expected;
  };
  const Case cases[] = {
      {2937, ShortInfo{2928, bashOwner, "bash", 10, 46863}},
      {12992, ShortInfo{12991, me, "x) R 1 (\ny z", {}, {}}},
      {504, ShortInfo{1, me, "a-name-longer-t", {}, {}}},
      {2, std::nullopt},      // kernel threads are not user processes
      {10, std::nullopt},
      {500, std::nullopt},    // vanished
      {501, std::nullopt},    // empty
      {502, std::nullopt},    // cut short
      {503, std::nullopt},    // belongs to another pid
      {505, std::nullopt},
      {777, std::nullopt},    // never existed
      {0, std::nullopt},
      {-1, std::nullopt},
  };
  LinuxProcessSource source(proc.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    const auto info = source.shortInfo(c.pid);
    ASSERT_EQ(info.has_value(), c.expected.has_value());
    if (!info) continue;
    EXPECT_EQ(info->ppid, c.expected->ppid);
    EXPECT_EQ(info->uid, c.expected->uid);
    EXPECT_EQ(info->comm, c.expected->comm);
    if (c.expected->cpuTicks) {  // the CPU times ride along from the same line
      EXPECT_EQ(info->cpuTicks, c.expected->cpuTicks);
      EXPECT_EQ(info->startTicks, c.expected->startTicks);
    }
  }
}

TEST(FakeProc, SnapshotKeepsListingOrderAndDropsKernelThreads) {
  FakeProc proc;
  proc.file("2937/stat", recorded("bash.stat"));
  proc.file("2/stat", recorded("kthreadd.stat"));
  proc.file("12998/stat", recorded("seteuid.stat"));
  proc.file("10/stat", recorded("kworker.stat"));
  proc.dir("500");

  ProcessTable expected;
  for (const auto& name : proc.listing()) {
    // Each with its start time from the stat line.
    if (name == "2937") expected.push_back(Proc{2937, 2928, "bash", 46863});
    if (name == "12998") expected.push_back(Proc{12998, 12997, "Web Content", 102587});
  }
  LinuxProcessSource source(proc.root());
  EXPECT_EQ(snapshot(source), expected);
}

// A pid whose record changes its start time names another process: the
// kept descriptor is given up for the file the pid names now, whether the
// record was written over or its directory made anew (as /proc does when a
// new process takes a pid).
TEST(FakeProc, ARecordWithAnotherStartTimeIsAnotherProcess) {
  struct Case {
    const char* label;
    bool newDirectory;
  };
  for (const Case& c : {Case{"record written over", false}, Case{"directory made anew", true}}) {
    SCOPED_TRACE(c.label);
    FakeProc proc;
    proc.file("300/stat", statLine(300, "first", 7, 500));
    LinuxProcessSource source(proc.root());
    // Descriptors are kept from the second listing on.
    ASSERT_TRUE(source.listPids().has_value());
    ASSERT_TRUE(source.listPids().has_value());
    const auto first = source.shortInfo(300);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->comm, "first");
    EXPECT_EQ(first->startTicks, 500U);
    const std::string dir = proc.root() + "/300/";
    ASSERT_EQ(descriptorsOn(dir).size(), 1U) << "the descriptor is kept";

    if (c.newDirectory) fs::remove_all(dir);
    proc.file("300/stat", statLine(300, "second", 2, 9000));
    const auto second = source.shortInfo(300);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->comm, "second");
    EXPECT_EQ(second->cpuTicks, 2U);
    EXPECT_EQ(second->startTicks, 9000U);
    const std::vector<int> kept = descriptorsOn(dir);
    ASSERT_EQ(kept.size(), 1U) << "the first process's descriptor is closed";
    EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(kept[0])).string(),
              proc.root() + "/300/stat");

    // Once a listing no longer shows the pid, its descriptor goes.
    fs::remove_all(dir);
    ASSERT_TRUE(source.listPids().has_value());
    EXPECT_TRUE(descriptorsOn(dir).empty());
  }
}

TEST(FakeProc, MissingProcGivesNothing) {
  LinuxProcessSource source("/nonexistent/proc");
  EXPECT_FALSE(source.listPids().has_value());
  EXPECT_FALSE(source.shortInfo(1).has_value());
  EXPECT_FALSE(source.executablePath(1).has_value());
  EXPECT_TRUE(snapshot(source).empty());
  EXPECT_EQ(source.setInBand(1, true).error, ENOENT);
}

// --- The real /proc ---------------------------------------------------------

TEST(RealProc, ChildShowsUsAsParentAndItsKernelName) {
  const std::pair<std::string, std::string> names[] = {
      {"ww-probe", "ww-probe"},
      {"two words", "two words"},
      {"x) S 1 (", "x) S 1 ("},
      {"line\nbreak", "line\nbreak"},
      {"a-name-longer-than-15", "a-name-longer-t"},
  };
  LinuxProcessSource source;
  for (const auto& [set, shown] : names) {
    SCOPED_TRACE(set);
    const char* name = set.c_str();
    Child child([name] { return ::prctl(PR_SET_NAME, name) == 0; });
    ASSERT_TRUE(child.ok());
    const auto pids = source.listPids();
    ASSERT_TRUE(pids.has_value());
    EXPECT_TRUE(contains(*pids, child.pid()));
    const auto info = source.shortInfo(child.pid());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->ppid, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(info->comm, shown);
    EXPECT_EQ(info->uid, static_cast<uint32_t>(::geteuid()));
  }
}

// The /proc/PID/stat file turns to root for a non-dumpable process; the owner
// must still be the process's effective uid.
TEST(RealProc, OwnerIsTheEffectiveUidEvenWhenNotDumpable) {
  struct Case {
    const char* label;
    std::function<bool()> setUp;
    uint32_t owner;
  };
  std::vector<Case> cases = {
      {"not dumpable", [] { return ::prctl(PR_SET_DUMPABLE, 0) == 0; },
       static_cast<uint32_t>(::geteuid())},
  };
  const passwd* account = ::getpwnam("wwtest");
  if (::geteuid() == 0 && account != nullptr) {
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    cases.push_back({"dropped to another user (not dumpable)",
                     [uid, gid] { return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
                                         ::setuid(uid) == 0 && ::prctl(PR_GET_DUMPABLE) == 0; },
                     uid});
    cases.push_back({"effective uid only", [uid] { return ::seteuid(uid) == 0; }, uid});
  } else {
    std::cout << "[ note ] the cases of other users need root and the account wwtest\n";
  }
  LinuxProcessSource source;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Child child(c.setUp);
    ASSERT_TRUE(child.ok());
    const auto info = source.shortInfo(child.pid());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->uid, c.owner);
    EXPECT_EQ(statusEffectiveUid(child.pid()), c.owner);
  }
}

TEST(RealProc, EveryOwnerMatchesTheStatusFile) {
  LinuxProcessSource source;
  const auto pids = source.listPids();
  ASSERT_TRUE(pids.has_value());
  int compared = 0;
  for (const int32_t pid : *pids) {
    const auto info = source.shortInfo(pid);
    const auto uid = statusEffectiveUid(pid);
    if (!info || !uid) continue;  // a kernel thread, or gone meanwhile
    EXPECT_EQ(info->uid, *uid) << "pid " << pid;
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

TEST(RealProc, KernelThreadsNeverAppear) {
  if (!kthreaddIsPid2()) GTEST_SKIP() << "this /proc does not show kthreadd as pid 2";
  LinuxProcessSource source;
  EXPECT_FALSE(source.shortInfo(2).has_value());
  const auto pids = source.listPids();
  ASSERT_TRUE(pids.has_value());
  int kernelThreads = 0;
  for (const int32_t pid : *pids) {
    const auto stat = parseStat(readText("/proc/" + std::to_string(pid) + "/stat"));
    if (!stat || stat->ppid != 2) continue;
    ++kernelThreads;
    EXPECT_FALSE(source.shortInfo(pid).has_value()) << "pid " << pid;
  }
  EXPECT_GT(kernelThreads, 0);
  for (const auto& proc : snapshot(source)) {
    EXPECT_NE(proc.pid, 2);
    EXPECT_NE(proc.ppid, 2) << proc.name;
  }
}

TEST(RealProc, SnapshotHoldsTheChildAndOnlyOurProcesses) {
  Child child([] { return ::prctl(PR_SET_NAME, "ww-snap-child") == 0; });
  ASSERT_TRUE(child.ok());
  LinuxProcessSource source;
  const ProcessTable table = snapshot(source);
  // The child, with the start time the kernel gave it.
  const auto listed = std::find_if(table.begin(), table.end(), [&](const Proc& p) {
    return p.pid == child.pid() && p.ppid == ::getpid() && p.name == "ww-snap-child";
  });
  ASSERT_NE(listed, table.end());
  EXPECT_TRUE(listed->startTicks.has_value());
  EXPECT_NE(std::find_if(table.begin(), table.end(), [](const Proc& p) { return p.pid == ::getpid(); }),
            table.end());
  std::set<int32_t> seen;
  for (const auto& proc : table) {
    EXPECT_TRUE(seen.insert(proc.pid).second) << "pid listed twice: " << proc.pid;
    const auto uid = statusEffectiveUid(proc.pid);
    if (uid) {
      EXPECT_EQ(*uid, ::getuid()) << proc.pid << " " << proc.name;
    }
  }
}

TEST(RealProc, ExecutablePathOfAChild) {
  const std::string expected = fs::canonical("/bin/sleep");
  Child child = Child::exec("/bin/sleep", "1000");
  ASSERT_TRUE(child.ok());
  LinuxProcessSource source;
  EXPECT_EQ(source.executablePath(child.pid()), expected);
  if (kthreaddIsPid2()) {
    EXPECT_FALSE(source.executablePath(2).has_value());
  }
}

// Each process's stat descriptor stays open (close-on-exec) from one read
// to the next. It reads that process and no other: once the process ended
// it is closed, and a new process that took the pid is read afresh.
TEST(RealProc, AKeptDescriptorReadsItsOwnProcessOnly) {
  struct Case {
    const char* label;
    bool reusePid;
  };
  for (const Case& c : {Case{"ended", false}, Case{"pid taken by a new process", true}}) {
    SCOPED_TRACE(c.label);
    LinuxProcessSource source;
    Child first([] { return ::prctl(PR_SET_NAME, "ww-first") == 0; });
    ASSERT_TRUE(first.ok());
    const pid_t pid = first.pid();
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    ASSERT_TRUE(source.listPids().has_value());
    ASSERT_TRUE(source.listPids().has_value());
    ASSERT_EQ(source.shortInfo(pid)->comm, "ww-first");
    const std::vector<int> kept = descriptorsOn(path);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_TRUE(closeOnExec(kept[0]));
    ASSERT_EQ(source.shortInfo(pid)->comm, "ww-first");
    EXPECT_EQ(descriptorsOn(path), kept) << "read again through the same descriptor";

    first.end();  // reaped: the pid is free
    if (!c.reusePid) {
      EXPECT_FALSE(source.shortInfo(pid).has_value());
      EXPECT_TRUE(descriptorsOn(path).empty());
      continue;
    }
    Child second([] { return ::prctl(PR_SET_NAME, "ww-second") == 0; }, pid);
    if (!second.ok()) {
      std::cout << "[ note ] no new process could take pid " << pid
                << " (clone3 with set_tid needs root)\n";
      continue;
    }
    ASSERT_EQ(second.pid(), pid);
    const auto info = source.shortInfo(pid);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->comm, "ww-second");
    EXPECT_EQ(info->ppid, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(info->startTicks, parseProcTimes(readText(path))->startTime);
    EXPECT_EQ(descriptorsOn(path).size(), 1U) << "only the new process's descriptor is open";
  }
}

// A command lists once: it keeps no descriptor. From the second listing on
// they are kept, and a listing closes those of the processes it no longer
// shows.
TEST(RealProc, DescriptorsAreKeptFromTheSecondListingUntilTheProcessEnds) {
  LinuxProcessSource source;
  Child child([] { return ::prctl(PR_SET_NAME, "ww-listed") == 0; });
  ASSERT_TRUE(child.ok());
  const std::string path = "/proc/" + std::to_string(child.pid()) + "/stat";
  for (int listing = 1; listing <= 2; ++listing) {
    SCOPED_TRACE(listing);
    const ProcessTable table = snapshot(source);
    ASSERT_NE(std::find_if(table.begin(), table.end(),
                           [&](const Proc& p) {
                             return p.pid == child.pid() && p.ppid == ::getpid() &&
                                    p.name == "ww-listed";
                           }),
              table.end());
    EXPECT_EQ(descriptorsOn(path).size(), listing == 1 ? 0U : 1U);
  }
  child.end();
  ASSERT_TRUE(source.listPids().has_value());
  EXPECT_TRUE(descriptorsOn(path).empty());
}

// With a soft descriptor limit of 64, at most 32 stat descriptors stay open;
// the processes beyond them are read all the same.
TEST(RealProc, KeptDescriptorsStayWithinHalfTheDescriptorLimit) {
  constexpr int kHerd = 40;
  std::vector<std::unique_ptr<Child>> herd;
  for (int i = 0; i < kHerd; ++i) {
    herd.push_back(std::make_unique<Child>([] { return ::prctl(PR_SET_NAME, "ww-herd") == 0; }));
    ASSERT_TRUE(herd.back()->ok());
  }
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) try {
    ::close(report[0]);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    LinuxProcessSource source;
    int herdSeen = 0;
    size_t entries = 0;
    for (int round = 0; round < 2; ++round) {
      const ProcessTable table = snapshot(source);
      entries = table.size();
      herdSeen = static_cast<int>(
          std::count_if(table.begin(), table.end(), [](const Proc& p) { return p.name == "ww-herd"; }));
    }
    const std::vector<int> kept = statDescriptors();
    const bool cloexec = std::all_of(kept.begin(), kept.end(), closeOnExec);
    const int out[4] = {static_cast<int>(kept.size()), cloexec ? 1 : 0, herdSeen,
                        static_cast<int>(entries)};
    ::_exit(::write(report[1], out, sizeof out) == sizeof out ? 0 : 3);
  } catch (...) {
    ::_exit(4);  // never back into the test runner
  }
  ::close(report[1]);
  int got[4] = {-1, -1, -1, -1};
  const ssize_t n = ::read(report[0], got, sizeof got);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
  EXPECT_GT(got[0], 0) << "descriptors kept";
  EXPECT_LE(got[0], 32) << "descriptors kept";
  EXPECT_EQ(got[1], 1) << "every kept descriptor is close-on-exec";
  EXPECT_EQ(got[2], kHerd) << "every child listed";
  EXPECT_GT(got[3], 32) << "more processes read than descriptors kept";
}

TEST(RealProc, VanishedProcessGivesNothing) {
  Child child;
  ASSERT_TRUE(child.ok());
  child.end();
  LinuxProcessSource source;
  EXPECT_FALSE(source.shortInfo(child.pid()).has_value());
  EXPECT_FALSE(source.executablePath(child.pid()).has_value());
}

}  // namespace
}  // namespace ww::lnx
