// The limits a process has in cgroup v1 hierarchies, for real (as root, on a
// machine whose cgroups no systemd manages): the band moves a process in
// the cpu hierarchy only, so its pids and memory limits hold while it is in
// the band and after; a CFS quota of its own cpu group keeps it out of the
// band's groups; and out of the band it goes back to the nearest group of
// its own that is still there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "linux_test_support.h"
#include "platform/linux/band/band_budget.h"
#include "platform/linux/band/budget_files.h"
#include "real_cgroup.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using realcg::ourTop;
using realcg::RealHierarchy;
using testenv::readText;
using testenv::ScratchDir;
using testenv::writeText;

// A group of this test's own in one v1 hierarchy; on the way out its
// processes go to the hierarchy's root and the directory goes.
class OwnGroup {
 public:
  OwnGroup(std::string mount, std::string path) : mount_(std::move(mount)), path_(std::move(path)) {
    ok_ = ::mkdir(dir().c_str(), 0755) == 0;
  }
  OwnGroup(const OwnGroup&) = delete;
  OwnGroup& operator=(const OwnGroup&) = delete;
  ~OwnGroup() {
    if (const auto pids = procsIn(dir())) {
      for (const int32_t pid : *pids) (void)writeSmallFile(mount_ + "/cgroup.procs", std::to_string(pid));
    }
    ::rmdir(dir().c_str());
  }
  bool ok() const { return ok_; }
  std::string dir() const { return mount_ + path_; }
  const std::string& path() const { return path_; }
  int add(pid_t pid) const { return writeSmallFile(dir() + "/cgroup.procs", std::to_string(pid)); }
  int set(const std::string& file, const std::string& value) const {
    return writeSmallFile(dir() + "/" + file, value);
  }

 private:
  std::string mount_, path_;
  bool ok_ = false;
};

// A child that, each time it is asked, tries to fork and answers whether
// it could ('y') or not ('n'); killed and reaped at the end.
class ForkProbe {
 public:
  ForkProbe() {
    if (::pipe(ask_) != 0 || ::pipe(answer_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      char c;
      while (::read(ask_[0], &c, 1) == 1) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        if (child > 0) ::waitpid(child, nullptr, 0);
        const char reply = child > 0 ? 'y' : 'n';
        if (::write(answer_[1], &reply, 1) != 1) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  ForkProbe(const ForkProbe&) = delete;
  ForkProbe& operator=(const ForkProbe&) = delete;
  ~ForkProbe() {
    testenv::reap(pid_, SIGKILL);
    for (const int fd : {ask_[0], ask_[1], answer_[0], answer_[1]}) ::close(fd);
  }
  pid_t pid() const { return pid_; }
  bool canFork() const {
    const char c = '?';
    char reply = 0;
    if (::write(ask_[1], &c, 1) != 1 || ::read(answer_[0], &reply, 1) != 1) return false;
    return reply == 'y';
  }

 private:
  pid_t pid_ = -1;
  int ask_[2] = {-1, -1};
  int answer_[2] = {-1, -1};
};

std::optional<std::string> v1MountOf(const std::string& controller) {
  const auto text = readSmallFile("/proc/self/mountinfo");
  if (!text) return std::nullopt;
  for (const auto& m : parseCgroupMounts(*text)) {
    if (!m.unified && m.root == "/" &&
        std::find(m.controllers.begin(), m.controllers.end(), controller) != m.controllers.end()) {
      return m.mountPoint;
    }
  }
  return std::nullopt;
}

std::string v1GroupOf(pid_t pid, const std::string& controller) {
  const auto lines = membershipsOf("/proc", pid);
  if (!lines) return "?";
  return v1PathOf(*lines, controller).value_or("?");
}

std::string bandGroupOf(pid_t pid) {
  const auto stamp = stampOf("/proc", pid);
  return ourTop() + "/band-" + std::to_string(pid) + "-" + std::to_string(stamp ? stamp->start : 0);
}

TEST(RealCgroupLimits, V1PidsAndMemoryLimitsHoldInTheBandAndAfterIt) {
  const auto cpu = realcg::realHierarchy(false);
  const auto pidsMount = v1MountOf("pids");
  const auto memoryMount = v1MountOf("memory");
  if (!cpu || !pidsMount || !memoryMount) GTEST_SKIP() << "needs root and cgroup v1 cpu, pids and memory hierarchies";
  ForkProbe probe;
  ASSERT_GT(probe.pid(), 0);
  const OwnGroup pids(*pidsMount, ourTop() + "-held");
  const OwnGroup memory(*memoryMount, ourTop() + "-held");
  ASSERT_TRUE(pids.ok() && memory.ok());
  ASSERT_EQ(pids.add(probe.pid()), 0);
  ASSERT_EQ(memory.add(probe.pid()), 0);
  ASSERT_EQ(pids.set("pids.max", "1"), 0);
  ASSERT_EQ(memory.set("memory.limit_in_bytes", "268435456"), 0);
  EXPECT_FALSE(probe.canFork()) << "pids.max 1 holds before the band";

  ScratchDir journal;
  BandBudget band(realcg::realEnvironment(journal, cpu->mount));
  band.configure({25, BandHolder::kCommand});
  ASSERT_TRUE(band.capsCpu());
  EXPECT_FALSE(band.budgetDeclined(probe.pid()));
  band.enter(probe.pid());
  EXPECT_EQ(v1GroupOf(probe.pid(), "cpu"), bandGroupOf(probe.pid()));
  EXPECT_EQ(v1GroupOf(probe.pid(), "pids"), pids.path());
  EXPECT_EQ(v1GroupOf(probe.pid(), "memory"), memory.path());
  EXPECT_FALSE(probe.canFork()) << "pids.max 1 holds in the band";

  band.leave(probe.pid());
  EXPECT_EQ(v1GroupOf(probe.pid(), "cpu"), "/");
  EXPECT_EQ(v1GroupOf(probe.pid(), "pids"), pids.path());
  EXPECT_EQ(v1GroupOf(probe.pid(), "memory"), memory.path());
  EXPECT_EQ(readText(memory.dir() + "/memory.limit_in_bytes"), "268435456\n");
  EXPECT_FALSE(probe.canFork()) << "pids.max 1 holds after the band";
  ASSERT_EQ(pids.set("pids.max", "max"), 0);
  EXPECT_TRUE(probe.canFork()) << "the probe itself can fork without the limit";
  EXPECT_FALSE(fs::exists(cpu->mount.mountPoint + ourTop()));
}

TEST(RealCgroupLimits, AV1CpuQuotaAboveTheProcessKeepsItInItsGroup) {
  const auto cpu = realcg::realHierarchy(false);
  if (!cpu) GTEST_SKIP() << "needs root and a cgroup v1 cpu hierarchy";
  const std::string& mount = cpu->mount.mountPoint;
  const OwnGroup held(mount, ourTop() + "-held");
  const OwnGroup app(mount, held.path() + "/app");
  ASSERT_TRUE(held.ok() && app.ok());
  ASSERT_EQ(held.set("cpu.cfs_quota_us", "50000"), 0);
  ForkProbe probe;
  ASSERT_EQ(app.add(probe.pid()), 0);

  ScratchDir journal;
  BandBudget band(realcg::realEnvironment(journal, cpu->mount));
  band.configure({25, BandHolder::kCommand});
  const auto why = band.budgetDeclined(probe.pid());
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "its cgroup " + held.path() + " sets cpu.cfs_quota_us 50000, which a group of the band would lift");
  band.enter(probe.pid());
  EXPECT_EQ(v1GroupOf(probe.pid(), "cpu"), app.path());
  EXPECT_FALSE(fs::exists(mount + ourTop()));
  EXPECT_FALSE(fs::exists(journal.path() / "band.json"));
  band.leave(probe.pid());
  EXPECT_EQ(v1GroupOf(probe.pid(), "cpu"), app.path());

  // Without the quota the same process gets its budget.
  ASSERT_EQ(held.set("cpu.cfs_quota_us", "-1"), 0);
  EXPECT_FALSE(band.budgetDeclined(probe.pid()));
  band.enter(probe.pid());
  EXPECT_EQ(v1GroupOf(probe.pid(), "cpu"), bandGroupOf(probe.pid()));
  band.leave(probe.pid());
  EXPECT_EQ(v1GroupOf(probe.pid(), "cpu"), app.path());
}

TEST(RealCgroupLimits, OutOfTheBandAProcessGoesToTheNearestOfItsGroupsStillThere) {
  const auto cpu = realcg::realHierarchy(false);
  if (!cpu) GTEST_SKIP() << "needs root and a cgroup v1 cpu hierarchy";
  const std::string& mount = cpu->mount.mountPoint;
  const OwnGroup held(mount, ourTop() + "-held");
  const OwnGroup middle(mount, held.path() + "/a");
  std::optional<OwnGroup> leaf;
  leaf.emplace(mount, middle.path() + "/b");
  ASSERT_TRUE(held.ok() && middle.ok() && leaf->ok());
  ForkProbe probe;
  ASSERT_EQ(leaf->add(probe.pid()), 0);

  ScratchDir journal;
  BandBudget band(realcg::realEnvironment(journal, cpu->mount));
  band.configure({25, BandHolder::kCommand});
  band.enter(probe.pid());
  ASSERT_EQ(v1GroupOf(probe.pid(), "cpu"), bandGroupOf(probe.pid()));
  leaf.reset();  // its group goes while it is in the band
  ASSERT_FALSE(fs::exists(mount + middle.path() + "/b"));
  band.leave(probe.pid());
  EXPECT_EQ(v1GroupOf(probe.pid(), "cpu"), middle.path());
  EXPECT_FALSE(fs::exists(mount + ourTop()));
}

}  // namespace
}  // namespace ww::lnx
