// What keeps a process out of the cgroupfs budget (the limits its groups
// set, which a group of ours would lift), where a released process goes
// back to, and the cpu controller switched on for our groups and off again,
// in stand-in cgroup v2 trees.
#include "platform/linux/band/cgroup_limits.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "linux_test_support.h"
#include "platform/linux/band/band_budget.h"
#include "platform/linux/band/cgroupfs_budget.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::readText;
using testenv::ScratchDir;
using testenv::writeText;

// Runs the limit parsers, the cgroupfs budget and the whole band against plain directories that
// play a cgroup v2 mount and a /proc. Table tests feed recorded file text to the parsers; the
// later ones build a StandInTree, set limits or groups in it, and read back the control files and
// the journal. No kernel acts on a write here: a file holds the text last written, and no process
// moves. So a test has to make a group's files before the band enters it, rewrite the process's
// cgroup line after a move, and delete the group's directory before the band leaves.
struct LimitCase {
  const char* file;
  const char* text;
  bool limits;
  const char* shown;  // the value the reason shows, when it limits
};

TEST(CgroupLimits, TellsALimitFromTheTextOfNone) {
  // The value shown drops the final newline and joins several lines with "; ", as in the io.max
  // case for 8:0 and 8:16. Empty text is no limit, but a cpu.max that does not read as a quota is
  // one, so in doubt the process stays in its group.
  const LimitCase cases[] = {
      {"memory.max", "max\n", false, ""},
      {"memory.max", "536870912\n", true, "536870912"},
      {"memory.high", "max\n", false, ""},
      {"memory.high", "268435456\n", true, "268435456"},
      {"memory.swap.max", "0\n", true, "0"},
      {"pids.max", "max\n", false, ""},
      {"pids.max", "64\n", true, "64"},
      {"io.max", "", false, ""},
      {"io.max", "8:0 rbps=1048576 wbps=max riops=max wiops=max\n8:16 rbps=max wbps=2097152 riops=max wiops=max\n",
       true, "8:0 rbps=1048576 wbps=max riops=max wiops=max; 8:16 rbps=max wbps=2097152 riops=max wiops=max"},
      {"cpu.max", "max 100000\n", false, ""},
      {"cpu.max", "50000 100000\n", true, "50000 100000"},
      {"cpu.max", "garbage\n", true, "garbage"},
      {"cpuset.cpus", "\n", false, ""},
      {"cpuset.cpus", "0-1\n", true, "0-1"},
      {"memory.low", "1048576\n", false, ""},  // a protection, not a limit
      {"cpu.weight", "50\n", false, ""},       // a priority
  };
  for (const auto& c : cases) {
    const auto limit = v2LimitOf(c.file, c.text);
    EXPECT_EQ(limit.has_value(), c.limits) << c.file << " " << c.text;
    // EXPECT_EQ does not stop the test, so an unexpected empty result must not be dereferenced
    // here.
    if (limit && c.limits) {
      EXPECT_EQ(limit->file, c.file);
      EXPECT_EQ(limit->value, c.shown);
    }
  }
  // In v1 a quota of -1 means none; other text, even "x", counts as a limit, as in v2.
  EXPECT_FALSE(v1CpuLimitOf("-1\n"));
  ASSERT_TRUE(v1CpuLimitOf("50000\n"));
  EXPECT_EQ(v1CpuLimitOf("50000\n")->file, "cpu.cfs_quota_us");
  EXPECT_TRUE(v1CpuLimitOf("x\n"));
}

TEST(CgroupLimits, ParentPaths) {
  EXPECT_EQ(parentCgroupPath("/a/b/c"), "/a/b");
  EXPECT_EQ(parentCgroupPath("/a"), "/");
  // The root has no parent, which is where a walk up the ancestors ends.
  EXPECT_FALSE(parentCgroupPath("/"));
}

// A stand-in unified hierarchy with the cpu controller at `root`, and a
// /proc with process 4242 (started at tick 777) in `group`.
class StandInTree {
 public:
  // The group's parents are made as bare directories: for "/box/app" only app gets control files,
  // and /box has none until a test writes them.
  explicit StandInTree(const std::string& group) {
    mount_ = dir_.path() / "cgroup2";
    proc_ = dir_.path() / "proc";
    fs::create_directories(mount_);
    writeText(mount_ / "cgroup.controllers", "cpuset cpu io memory pids\n");
    writeText(mount_ / "cgroup.subtree_control", "");
    writeText(mount_ / "cgroup.procs", "");
    makeGroup(group);
    fs::create_directories(proc_ / "4242");
    // The start time is the 22nd field of stat, here 777. With the pid it identifies the process
    // and names its group, band-4242-777, so the fields before it must keep their number.
    writeText(proc_ / "4242/stat", "4242 (busy) R 1 4242 4242 0 -1 4194304 0 0 0 0 50 3 0 0 20 0 1 0 777 0 0\n");
    placeIn(group);
    journal_ = dir_.path() / "journal";
    fs::create_directories(journal_);
  }
  // A group's directory with the files our moves and settings write.
  void makeGroup(const std::string& group) const {
    // Joined as strings because group starts with "/": the path operator would take it for an
    // absolute path and drop the mount.
    const fs::path dir = mount_.string() + group;
    fs::create_directories(dir);
    const std::pair<const char*, const char*> files[] = {
        {"cgroup.procs", ""}, {"cgroup.subtree_control", ""}, {"cpu.max", "max 100000\n"}, {"cpu.idle", "0\n"}};
    for (const auto& [f, text] : files) {
      // A file that is there keeps its text, so calling this again does not undo what a test or
      // the band wrote.
      if (!fs::exists(dir / f)) writeText(dir / f, text);
    }
  }
  void placeIn(const std::string& group) const { writeText(proc_ / "4242/cgroup", "0::" + group + "\n"); }
  fs::path at(const std::string& group) const { return mount_.string() + group; }
  CgroupfsLayout layout() const { return {true, mount_.string(), "/"}; }
  CgroupfsBudget budget(int percent = 25) const { return CgroupfsBudget(layout(), proc_.string(), percent); }
  BudgetEnvironment environment() const {
    // cgroupTop stays at its default, which is why the tests spell out /wattwarden when they make
    // the band's group beforehand.
    BudgetEnvironment env;
    env.procRoot = proc_.string();
    env.journalDir = journal_.string();
    env.mounts = std::vector<CgroupMount>{{mount_.string(), "/", true, {}}};
    env.systemdManagesCgroups = false;
    env.useSystemd = false;
    return env;
  }
  Journal journal() const {
    JournalFile file(journal_.string());
    // The temporary lock lives until the end of the statement, so the journal is read while it is
    // held.
    return file.read(*file.lock());
  }
  std::string mountPoint() const { return mount_.string(); }

 private:
  ScratchDir dir_;
  fs::path mount_, proc_, journal_;
};

TEST(CgroupfsLimits, AProcessUnderALimitOfItsOwnGroupOrAnAncestorKeepsItsGroup) {
  struct Case {
    const char* where;  // the group that sets it, below /box/app
    const char* file;
    const char* text;
    bool declines;
  };
  const Case cases[] = {
      {"/box/app", "pids.max", "64\n", true},
      {"/box", "memory.max", "536870912\n", true},
      {"/box", "memory.high", "268435456\n", true},
      {"/box/app", "memory.swap.max", "0\n", true},
      {"/box", "io.max", "8:0 rbps=1048576 wbps=max riops=max wiops=max\n", true},
      {"/box", "cpu.max", "50000 100000\n", true},
      {"/box", "pids.max", "max\n", false},
      {"/box", "cpu.max", "max 100000\n", false},
      {"/", "pids.max", "64\n", false},  // the root holds our groups too
  };
  for (const auto& c : cases) {
    StandInTree tree("/box/app");
    // The other limit files are missing from /box, and the cases that do not decline show that a
    // missing file counts as no limit.
    writeText(tree.at(c.where) / c.file, c.text);
    CgroupfsBudget budget = tree.budget();
    const auto why = budget.declines({4242, 777});
    EXPECT_EQ(why.has_value(), c.declines) << c.where << " " << c.file;
    // declines() and plan() have to agree: a process with a reason against it gets no plan, and
    // one without gets a plan.
    EXPECT_EQ(budget.plan({4242, 777}, Journal{}).has_value(), !c.declines) << c.where << " " << c.file;
    if (why) {
      EXPECT_EQ(*why, std::string("its cgroup ") + c.where + " sets " + c.file + " " +
                          std::string(c.text).substr(0, std::string(c.text).size() - 1) +
                          ", which a group of the band would lift");
    }
  }
}

TEST(CgroupfsLimits, TheBandAsksNothingOfADeclinedProcessAndSaysWhy) {
  StandInTree tree("/box/app");
  writeText(tree.at("/box") / "pids.max", "64\n");
  BandBudget band(tree.environment());
  band.configure({25, BandHolder::kCommand});
  ASSERT_TRUE(band.capsCpu());
  const auto why = band.budgetDeclined(4242);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "its cgroup /box sets pids.max 64, which a group of the band would lift");
  // enter() reports nothing back, so the refusal shows only in what is absent: no journal entry,
  // no group, no controller request.
  band.enter(4242);
  EXPECT_TRUE(tree.journal().entries.empty());
  EXPECT_FALSE(fs::exists(tree.at("/wattwarden")));
  EXPECT_EQ(readText(tree.at("/") / "cgroup.subtree_control"), "") << "nothing switched on";
}

TEST(CgroupfsLimits, ReleaseGoesToTheNearestAncestorThatIsStillThere) {
  StandInTree tree("/a/b/c");
  // Gives /a the cgroup.procs that the release is to write; so far it is only a bare parent
  // directory.
  tree.makeGroup("/a");
  CgroupfsBudget budget = tree.budget();
  const auto entry = budget.plan({4242, 777}, Journal{});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->origin, "/a/b/c");
  tree.placeIn(entry->group);  // as the kernel would show it after the move
  tree.makeGroup(entry->group);
  // Takes b and c away together, so the walk up from /a/b/c passes /a/b and stops at /a.
  fs::remove_all(tree.at("/a/b"));
  budget.release(*entry, true, false);
  EXPECT_EQ(readText(tree.at("/a") / "cgroup.procs"), "4242");
  EXPECT_EQ(readText(tree.at("/") / "cgroup.procs"), "") << "not the root";
}

TEST(CgroupfsLimits, TheCpuControllerIsRecordedBeforeItIsSwitchedOnAndOffWhenOurLastGroupGoes) {
  StandInTree tree("/user");
  BandBudget band(tree.environment());
  band.configure({25, BandHolder::kCommand});
  tree.makeGroup("/wattwarden");
  tree.makeGroup("/wattwarden/band-4242-777");
  band.enter(4242);
  // This is the request as written; a real kernel would read back "cpu".
  EXPECT_EQ(readText(tree.at("/") / "cgroup.subtree_control"), "+cpu");
  const Journal held = tree.journal();
  ASSERT_EQ(held.entries.size(), 1u);
  EXPECT_EQ(held.enabledControllers, (std::vector<EnabledController>{{tree.mountPoint(), "cpu"}}));

  // The kernel removes a group's files with it; here the test does.
  tree.placeIn("/wattwarden/band-4242-777");
  fs::remove_all(tree.at("/wattwarden"));
  // With our directories gone no group needs the controller, so leaving also takes back the
  // recorded switch.
  band.leave(4242);
  EXPECT_EQ(readText(tree.at("/") / "cgroup.subtree_control"), "-cpu");
  EXPECT_TRUE(tree.journal().empty());
}

TEST(CgroupfsLimits, AControllerSomeoneElseSwitchedOnStaysOn) {
  StandInTree tree("/user");
  writeText(tree.at("/") / "cgroup.subtree_control", "cpu\n");
  BandBudget band(tree.environment());
  band.configure({25, BandHolder::kCommand});
  tree.makeGroup("/wattwarden");
  tree.makeGroup("/wattwarden/band-4242-777");
  band.enter(4242);
  // The controller was on before we entered, so no record is made, and without a record leave()
  // has nothing to switch off.
  EXPECT_TRUE(tree.journal().enabledControllers.empty());
  tree.placeIn("/wattwarden/band-4242-777");
  fs::remove_all(tree.at("/wattwarden"));
  band.leave(4242);
  // The text is still that of enter()'s own request; a later "-cpu" would have replaced it.
  EXPECT_EQ(readText(tree.at("/") / "cgroup.subtree_control"), "+cpu") << "no -cpu written";
}

TEST(CgroupfsLimits, AStartAfterACrashSwitchesOffWhatTheCrashedRunSwitchedOn) {
  StandInTree tree("/user");
  {
    JournalFile file(tree.environment().journalDir.value());
    Journal crashed;
    // The record stands without any entry, as if the run had ended after its groups went but
    // before the controller was switched off.
    crashed.enabledControllers.push_back({tree.mountPoint(), "cpu"});
    ASSERT_TRUE(file.write(*file.lock(), crashed));
  }
  // Someone else's group uses the controller: it stays on for now.
  tree.makeGroup("/other");
  // A quota of 20000 in 100000 microseconds, 0.2 CPU, is what marks the group as using the
  // controller.
  writeText(tree.at("/other") / "cpu.max", "20000 100000\n");
  {
    BandBudget band(tree.environment());
    band.releaseLeftovers(false, {});
    // Still the empty text from the constructor, so nothing was written.
    EXPECT_EQ(readText(tree.at("/") / "cgroup.subtree_control"), "");
    EXPECT_EQ(tree.journal().enabledControllers.size(), 1u) << "kept, to try again";
  }
  // Back at the defaults, with cpu.idle 0 from makeGroup, the group no longer counts as a user,
  // and the next start can finish the job.
  writeText(tree.at("/other") / "cpu.max", "max 100000\n");
  BandBudget band(tree.environment());
  band.releaseLeftovers(false, {});
  EXPECT_EQ(readText(tree.at("/") / "cgroup.subtree_control"), "-cpu");
  EXPECT_TRUE(tree.journal().empty());
}

TEST(CgroupfsLimits, TheControllerRecordReadsBackAndAnUnsafeOneIsDropped) {
  Journal journal;
  journal.enabledControllers = {{"/sys/fs/cgroup", "cpu"}};
  const std::string text = formatJournal(journal);
  EXPECT_NE(text.find("\"enabledControllers\""), std::string::npos);
  EXPECT_EQ(parseJournal(text), journal);
  // Each record is judged alone: the first has ".." in its directory, the second carries two
  // requests in one controller name, and only the third is kept. A bad record does not cost the
  // rest of the journal.
  const auto odd = parseJournal(
      R"({"version":1,"entries":[],"enabledControllers":[{"directory":"/sys/../etc","controller":"cpu"},)"
      R"({"directory":"/sys/fs/cgroup","controller":"cpu -memory"},{"directory":"/x","controller":"cpu"}]})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->enabledControllers, (std::vector<EnabledController>{{"/x", "cpu"}}));
  // A journal of entries only, as earlier builds wrote it, still reads.
  EXPECT_TRUE(parseJournal(R"({"version":1,"entries":[]})"));
}

}  // namespace
}  // namespace ww::lnx
