// Faults injected under the band's CPU budget, with the real cgroup v1 cpu
// hierarchy (as root, where no systemd manages it): the journal's directory
// on a full file system, and our group removed from outside while a process
// is in it. Each says what happened, leaves nothing of ours behind, and the
// band carries on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "linux_test_support.h"
#include "platform/linux/band/band_budget.h"
#include "platform/linux/band/band_journal.h"
#include "real_cgroup.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testenv::ScratchDir;

const std::string kTop = "/wattwarden-test-small";

// A size-limited tmpfs mounted over a directory for the test's life.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                       "size=64k,mode=0700") == 0;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a file until the file system has no space left.
  bool fill() const {
    const fs::path filler = at_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    int error = 0;
    for (;;) {
      if (::write(fd, block.data(), block.size()) < 0) {
        error = errno;
        break;
      }
    }
    ::close(fd);
    return error == ENOSPC;
  }
  void makeRoom() const { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
};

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

class BandFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    hierarchy_ = realcg::realHierarchy(false);
    if (!hierarchy_) GTEST_SKIP() << "needs root and a cgroup v1 cpu hierarchy no systemd manages";
    fs::permissions(scratch_.path(), fs::perms::owner_all);
  }
  BudgetEnvironment environment(const fs::path& journal) const {
    BudgetEnvironment env;
    env.useSystemd = false;
    env.journalDir = journal.string();
    env.mounts = std::vector<CgroupMount>{hierarchy_->mount};
    env.systemdManagesCgroups = false;
    env.cgroupTop = kTop;
    return env;
  }
  std::string groupOf(pid_t pid) const { return realcg::groupOfIn(*hierarchy_, pid); }
  fs::path inHierarchy(const std::string& group) const {
    return fs::path(hierarchy_->mount.mountPoint + group);
  }

  ScratchDir scratch_;
  std::optional<realcg::RealHierarchy> hierarchy_;
};

TEST_F(BandFaults, AFullJournalFileSystemGivesNoBudgetAndSaysWhy) {
  const fs::path journal = scratch_.path() / "journal";
  const SmallTmpfs tmpfs(journal);
  ASSERT_TRUE(tmpfs.mounted()) << std::strerror(errno);
  ASSERT_TRUE(tmpfs.fill());
  BandBudget budget(environment(journal));
  budget.configure({25, BandHolder::kCommand});
  ASSERT_TRUE(budget.capsCpu());
  Sleeper child;
  const std::string before = groupOf(child.pid());

  ::testing::internal::CaptureStderr();
  budget.enter(child.pid());
  budget.enter(child.pid());  // said once
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "wattwarden: background band: its journal " + (journal / "band.json").string() +
                     " cannot be written (No space left on device): no process enters the band "
                     "until it can, so nothing is changed that could not be put back\n");
  EXPECT_EQ(groupOf(child.pid()), before);
  EXPECT_FALSE(fs::exists(inHierarchy(kTop)));
  EXPECT_FALSE(fs::exists(journal / "band.json"));
  EXPECT_FALSE(fs::exists(journal / ".band.json.new"));

  // With room again the band budgets as before, and gives it back.
  tmpfs.makeRoom();
  budget.enter(child.pid());
  EXPECT_THAT(groupOf(child.pid()), ::testing::StartsWith(kTop + "/"));
  budget.leave(child.pid());
  EXPECT_EQ(groupOf(child.pid()), before);
  EXPECT_FALSE(fs::exists(inHierarchy(kTop)));
  EXPECT_FALSE(fs::exists(journal / "band.json"));
}

// Someone moves the process out of our group and removes the group (rmdir
// fails while a process is in it, so that comes first). Leaving the band
// says so, leaves the process where it was put, forgets the entry and
// removes what is left of ours.
TEST_F(BandFaults, OurGroupRemovedFromOutsideIsReleasedAndSaidSo) {
  const fs::path journal = scratch_.path() / "journal";
  fs::create_directory(journal);
  fs::permissions(journal, fs::perms::owner_all);
  BandBudget budget(environment(journal));
  budget.configure({25, BandHolder::kCommand});
  ASSERT_TRUE(budget.capsCpu());
  Sleeper child;
  budget.enter(child.pid());
  const std::string group = groupOf(child.pid());
  ASSERT_THAT(group, ::testing::StartsWith(kTop + "/"));

  const std::string elsewhere = kTop + "-elsewhere";
  ASSERT_TRUE(fs::create_directory(inHierarchy(elsewhere)));
  testenv::writeText(inHierarchy(elsewhere) / "cgroup.procs", std::to_string(child.pid()));
  ASSERT_EQ(groupOf(child.pid()), elsewhere);
  ASSERT_EQ(::rmdir(inHierarchy(group).c_str()), 0) << std::strerror(errno);

  ::testing::internal::CaptureStderr();
  budget.leave(child.pid());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "wattwarden: background band: the cgroup " + group +
                     " was removed from outside while process " + std::to_string(child.pid()) +
                     " was in it; the process stays where it is now\n");
  EXPECT_EQ(groupOf(child.pid()), elsewhere);
  EXPECT_FALSE(fs::exists(inHierarchy(kTop)));
  EXPECT_FALSE(fs::exists(journal / "band.json"));  // the entry is gone

  // The band carries on: the next entry gets a new group, the leave empties it.
  budget.enter(child.pid());
  EXPECT_THAT(groupOf(child.pid()), ::testing::StartsWith(kTop + "/"));
  budget.leave(child.pid());
  EXPECT_EQ(groupOf(child.pid()), elsewhere);
  EXPECT_FALSE(fs::exists(inHierarchy(kTop)));

  testenv::writeText(inHierarchy("/") / "cgroup.procs", std::to_string(child.pid()));
  EXPECT_EQ(::rmdir(inHierarchy(elsewhere).c_str()), 0) << std::strerror(errno);
}

}  // namespace
}  // namespace ww::lnx
