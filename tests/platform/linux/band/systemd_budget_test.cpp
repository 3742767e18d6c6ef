// The band's CPU budget through the user's systemd manager, against a
// stand-in manager on a private bus, with recorded /proc and cgroup2 text of
// a desktop session: which unit gets the budget, what is sent, what happens
// when the manager refuses, the unit vanishes or the manager is too old.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_systemd_manager.h"
#include "linux_test_support.h"
#include "platform/linux/band/band_budget.h"
#include "platform/linux/band/systemd_budget.h"
#include "private_bus.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using testenv::FakeSystemdConfig;
using testenv::FakeSystemdManager;
using testenv::PrivateBus;
using testenv::ScratchDir;
using testenv::writeText;

const std::string kManager = "/user.slice/user-1000.slice/user@1000.service";
const std::string kBrowser = "app-firefox-1234.scope";
const std::string kTerminal = "app-org.gnome.Terminal-77.scope";
const uint64_t kStart = 9000;

// A desktop session: a browser that owns its unit (500 and its helper 501),
// a terminal (590) with a shell (600) and a compiler (610) in one scope, and
// a process (700) in a login session's scope, outside the user manager.
class Session {
 public:
  Session() {
    process(500, 1, kManager + "/app.slice/" + kBrowser);
    process(501, 500, kManager + "/app.slice/" + kBrowser);
    process(590, 1, kManager + "/app.slice/" + kTerminal);
    process(600, 590, kManager + "/app.slice/" + kTerminal);
    process(610, 600, kManager + "/app.slice/" + kTerminal);
    process(700, 1, "/user.slice/user-1000.slice/session-2.scope");
    unit(kManager + "/app.slice/" + kBrowser, "500\n501\n");
    unit(kManager + "/app.slice/" + kTerminal, "590\n600\n610\n");
    controllers("cpu memory pids\n");
  }

  void process(int32_t pid, int32_t ppid, const std::string& cgroup) {
    const fs::path at = proc() / std::to_string(pid);
    fs::create_directories(at);
    writeText(at / "stat", std::to_string(pid) + " (p" + std::to_string(pid) + ") S " +
                               std::to_string(ppid) + " 1 1 0 -1 4194560 0 0 0 0 10 5 0 0 20 0 1 0 " +
                               std::to_string(kStart + static_cast<uint64_t>(pid)) + " 0 0\n");
    writeText(at / "cgroup", "0::" + cgroup + "\n");
  }
  void unit(const std::string& path, const std::string& procs) {
    fs::create_directories(cgroup2().string() + path);
    writeText(cgroup2().string() + path + "/cgroup.procs", procs);
  }
  void controllers(const std::string& text) {
    fs::create_directories(cgroup2().string() + kManager);
    writeText(cgroup2().string() + kManager + "/cgroup.controllers", text);
  }

  BudgetEnvironment environment(const std::string& bus) const {
    BudgetEnvironment env;
    env.procRoot = proc().string();
    env.journalDir = (dir_.path() / "runtime").string();
    fs::create_directories(*env.journalDir);
    env.busAddress = bus;
    env.mounts = std::vector<CgroupMount>{{cgroup2().string(), "/", true, {}}};
    env.systemdManagesCgroups = true;
    return env;
  }
  Journal journal() const {
    JournalFile file((dir_.path() / "runtime").string());
    const auto lock = file.lock();
    return file.read(*lock);
  }
  fs::path proc() const { return dir_.path() / "proc"; }
  fs::path cgroup2() const { return dir_.path() / "cgroup2"; }
  const fs::path& dir() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

FakeSystemdConfig desktop() {
  FakeSystemdConfig config;
  config.controlGroup = kManager;
  config.units[kBrowser].weight = 100;  // set by the desktop: must come back
  config.units[kTerminal];
  return config;
}

#define NEED_BUS(bus) \
  if ((bus).address().empty()) GTEST_SKIP() << "dbus-daemon is not installed"

TEST(SystemdBudget, AnApplicationThatOwnsItsUnitBudgetsTheUnitWhileAnyOfItIsInTheBand) {
  Session s;
  PrivateBus bus(s.dir());
  NEED_BUS(bus);
  FakeSystemdManager manager(bus.address(), desktop());
  ASSERT_TRUE(manager.ready());
  BandBudget budget(s.environment(bus.address()));
  budget.configure({25, BandHolder::kApplication});
  EXPECT_EQ(budget.mechanism().description,
            "CPU budget 25% of one CPU per application, through the systemd user manager "
            "(systemd 252.36-1~deb12u1)");

  budget.enter(500);
  budget.enter(501);
  auto sets = manager.callsTo("SetUnitProperties");
  ASSERT_EQ(sets.size(), 1U) << "the helper shares its application's budget";
  EXPECT_EQ(sets[0].unit, kBrowser);
  EXPECT_EQ(sets[0].signature, "sba(sv)");
  EXPECT_EQ(sets[0].runtime, true);
  ASSERT_EQ(sets[0].properties.size(), 2U);
  EXPECT_EQ(sets[0].properties[0].name, "CPUQuotaPerSecUSec");
  EXPECT_EQ(sets[0].properties[0].type, "t");
  EXPECT_EQ(sets[0].properties[0].u64(), 250000U);
  EXPECT_EQ(sets[0].properties[1].name, "CPUWeight");
  EXPECT_EQ(sets[0].properties[1].type, "t");
  EXPECT_EQ(sets[0].properties[1].u64(), 0U) << "idle";
  const Journal j = s.journal();
  ASSERT_EQ(j.entries.size(), 2U);
  EXPECT_EQ(j.entries[0].kind, BudgetKind::kSystemdUnit);
  EXPECT_EQ(j.entries[0].group, kBrowser);
  EXPECT_EQ(j.entries[0].previousWeight, 100U);
  EXPECT_EQ(j.entries[0].previousQuota, UINT64_MAX);

  budget.leave(500);
  EXPECT_EQ(manager.callsTo("SetUnitProperties").size(), 1U) << "501 is still in the band";
  budget.leave(501);
  sets = manager.callsTo("SetUnitProperties");
  ASSERT_EQ(sets.size(), 2U);
  EXPECT_EQ(sets[1].unit, kBrowser);
  EXPECT_EQ(manager.unit(kBrowser)->quotaPerSecUSec, UINT64_MAX);
  EXPECT_EQ(manager.unit(kBrowser)->weight, 100U);
  EXPECT_TRUE(s.journal().entries.empty());
}

TEST(SystemdBudget, AProcessSharingItsUnitGetsAScopeOfItsOwnAndKeepsIt) {
  Session s;
  PrivateBus bus(s.dir());
  NEED_BUS(bus);
  FakeSystemdManager manager(bus.address(), desktop());
  ASSERT_TRUE(manager.ready());
  BandBudget budget(s.environment(bus.address()));
  budget.configure({40, BandHolder::kApplication});

  budget.enter(610);
  EXPECT_TRUE(manager.callsTo("SetUnitProperties").empty()) << "the terminal is not slowed";
  const auto starts = manager.callsTo("StartTransientUnit");
  ASSERT_EQ(starts.size(), 1U);
  const std::string scope = "wattwarden-band-610-" + std::to_string(kStart + 610) + ".scope";
  EXPECT_EQ(starts[0].unit, scope);
  EXPECT_EQ(starts[0].mode, "fail");
  EXPECT_EQ(starts[0].signature, "ssa(sv)a(sa(sv))");
  ASSERT_TRUE(starts[0].property("PIDs"));
  EXPECT_EQ(starts[0].property("PIDs")->type, "au");
  EXPECT_EQ(starts[0].property("PIDs")->u32s(), std::vector<uint32_t>{610});
  EXPECT_EQ(starts[0].property("Slice")->text(), "app.slice");
  EXPECT_EQ(starts[0].property("CPUQuotaPerSecUSec")->u64(), 400000U);
  EXPECT_EQ(starts[0].property("CPUWeight")->u64(), 0U);
  ASSERT_EQ(s.journal().entries.size(), 1U);
  EXPECT_EQ(s.journal().entries[0].kind, BudgetKind::kSystemdScope);
  EXPECT_EQ(s.journal().entries[0].origin, kTerminal);

  // The manager moved it. Leaving, it stays there (systemd moves processes
  // only into delegated units) and the scope loses the budget.
  s.process(610, 600, kManager + "/app.slice/" + scope);
  s.unit(kManager + "/app.slice/" + scope, "610\n");
  budget.leave(610);
  EXPECT_TRUE(manager.callsTo("AttachProcessesToUnit").empty());
  ASSERT_EQ(manager.callsTo("SetUnitProperties").size(), 1U);
  EXPECT_EQ(manager.unit(scope)->quotaPerSecUSec, UINT64_MAX);
  EXPECT_EQ(manager.unit(scope)->weight, UINT64_MAX);
  EXPECT_TRUE(s.journal().entries.empty());

  // Back in the band, it budgets its own scope.
  budget.enter(610);
  EXPECT_EQ(manager.callsTo("StartTransientUnit").size(), 1U);
  const auto sets = manager.callsTo("SetUnitProperties");
  ASSERT_EQ(sets.size(), 2U);
  EXPECT_EQ(sets[1].unit, scope);
  EXPECT_EQ(manager.unit(scope)->quotaPerSecUSec, 400000U);
  EXPECT_EQ(manager.unit(scope)->weight, 0U);
  budget.leave(610);
  EXPECT_EQ(manager.unit(scope)->weight, UINT64_MAX);
}

// The manager goes away (its connection closes, as when it is killed) while
// a scope of ours carries a budget: leaving says so once, forgets the entry,
// and the band carries on with the manager that takes its place.
TEST(SystemdBudget, AManagerKilledWhileAScopeIsBudgetedIsSaidAndForgotten) {
  Session s;
  PrivateBus bus(s.dir());
  NEED_BUS(bus);
  auto manager = std::make_unique<FakeSystemdManager>(bus.address(), desktop());
  ASSERT_TRUE(manager->ready());
  BandBudget budget(s.environment(bus.address()));
  budget.configure({40, BandHolder::kApplication});
  budget.enter(610);
  const std::string scope = "wattwarden-band-610-" + std::to_string(kStart + 610) + ".scope";
  ASSERT_EQ(manager->callsTo("StartTransientUnit").size(), 1U);
  s.process(610, 600, kManager + "/app.slice/" + scope);
  s.unit(kManager + "/app.slice/" + scope, "610\n");
  ASSERT_EQ(s.journal().entries.size(), 1U);

  manager.reset();
  ::testing::internal::CaptureStderr();
  budget.leave(610);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "wattwarden: background band: the systemd manager went away while " + scope +
                     " held the budget of process 610; the budget ended with it\n");
  EXPECT_TRUE(s.journal().entries.empty());

  // A new manager (the user's, started again): the band budgets through it.
  FakeSystemdConfig again = desktop();
  again.units[scope].pids = {610};
  FakeSystemdManager next(bus.address(), again);
  ASSERT_TRUE(next.ready());
  budget.enter(610);
  ASSERT_EQ(s.journal().entries.size(), 1U);
  EXPECT_EQ(next.unit(scope)->quotaPerSecUSec, 400000U);
  budget.leave(610);
  EXPECT_EQ(next.unit(scope)->quotaPerSecUSec, UINT64_MAX);
  EXPECT_TRUE(s.journal().entries.empty());
}

TEST(SystemdBudget, NoBudgetOutsideTheManagersTreeOrWhenTheManagerSaysNo) {
  struct Case {
    const char* what;
    int32_t pid;
    std::optional<std::string> refuse;
    std::set<std::string> refuseOnly;
    std::set<std::string> vanishing;
    const char* expectedCall;  // the call that was tried, if any
  };
  const std::vector<Case> cases = {
      {"a login session's scope", 700, std::nullopt, {}, {}, nullptr},
      {"the unit vanished after the lookup", 500, std::nullopt, {}, {kBrowser}, "SetUnitProperties"},
      {"the manager refuses the budget", 500, testenv::kAccessDenied, {"SetUnitProperties"}, {},
       "SetUnitProperties"},
      {"the manager refuses the scope", 610, testenv::kAccessDenied, {"StartTransientUnit"}, {},
       "StartTransientUnit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    PrivateBus bus(s.dir());
    NEED_BUS(bus);
    FakeSystemdConfig config = desktop();
    config.refuseWith = c.refuse;
    config.refuseOnly = c.refuseOnly;
    config.vanishing = c.vanishing;
    FakeSystemdManager manager(bus.address(), config);
    ASSERT_TRUE(manager.ready());
    BandBudget budget(s.environment(bus.address()));
    budget.configure({25, BandHolder::kApplication});
    EXPECT_TRUE(budget.mechanism().capsCpu);
    budget.enter(c.pid);
    EXPECT_TRUE(s.journal().entries.empty()) << "nothing is journalled for a budget not set";
    if (c.expectedCall != nullptr) {
      ASSERT_EQ(manager.callsTo(c.expectedCall).size(), 1U);
      EXPECT_FALSE(manager.callsTo(c.expectedCall)[0].answeredError.empty());
    } else {
      EXPECT_TRUE(manager.callsTo("SetUnitProperties").empty());
      EXPECT_TRUE(manager.callsTo("StartTransientUnit").empty());
    }
    EXPECT_EQ(manager.unit(kBrowser)->weight, 100U);
  }
}

// A process that shares its unit keeps the limits of the unit's cgroup: where
// that cgroup sets one a scope of ours would not carry, the process stays in
// its unit with the per-thread controls only, and the band says why. What
// the slice sets stays in force in our scope, and an application budgeted
// in its own unit keeps everything.
TEST(SystemdBudget, AProcessWhoseUnitSetsALimitKeepsItsUnitAndTheReasonIsShown) {
  const std::string terminal = "/app.slice/" + kTerminal;
  const std::string delegated = "/app.slice/builder.service";
  const std::string nested = delegated + "/jobs/job-3.scope";
  struct Case {
    const char* what;
    int32_t pid;
    std::string dir;  // below the manager's cgroup; empty: no limit written
    const char* file;
    const char* text;
    std::optional<std::string> reason;  // nothing: budgeted by `call`
    const char* call;
  };
  const std::string lifts = ", which a scope of the band would lift";
  const std::vector<Case> cases = {
      {"TasksMax= on the terminal's scope", 610, terminal, "pids.max", "64\n",
       "its unit " + kTerminal + " sets pids.max 64" + lifts, nullptr},
      {"MemoryMax= on the terminal's scope", 610, terminal, "memory.max", "536870912\n",
       "its unit " + kTerminal + " sets memory.max 536870912" + lifts, nullptr},
      {"CPUQuota= on the terminal's scope", 610, terminal, "cpu.max", "50000 100000\n",
       "its unit " + kTerminal + " sets cpu.max 50000 100000" + lifts, nullptr},
      {"a limit between the unit and the manager, with no slice above the unit", 620, delegated,
       "pids.max", "32\n", "its cgroup " + kManager + delegated + " sets pids.max 32" + lifts, nullptr},
      {"no limit on the terminal's scope", 610, "", "", "", std::nullopt, "StartTransientUnit"},
      {"limits written as none", 610, terminal, "pids.max", "max\n", std::nullopt,
       "StartTransientUnit"},
      {"a quota of no limit", 610, terminal, "cpu.max", "max 100000\n", std::nullopt,
       "StartTransientUnit"},
      {"a limit of the slice, which our scope shares", 610, "/app.slice", "pids.max", "64\n",
       std::nullopt, "StartTransientUnit"},
      {"an application that owns its unit", 500, "/app.slice/" + kBrowser, "memory.max",
       "536870912\n", std::nullopt, "SetUnitProperties"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    // A delegated service's own subtree with a scope-named group of two
    // unrelated processes.
    s.process(620, 1, kManager + nested);
    s.process(621, 1, kManager + nested);
    s.unit(kManager + nested, "620\n621\n");
    if (!c.dir.empty()) writeText(s.cgroup2().string() + kManager + c.dir + "/" + c.file, c.text);
    PrivateBus bus(s.dir());
    NEED_BUS(bus);
    FakeSystemdManager manager(bus.address(), desktop());
    ASSERT_TRUE(manager.ready());
    BandBudget budget(s.environment(bus.address()));
    budget.configure({25, BandHolder::kApplication});
    ASSERT_TRUE(budget.capsCpu());

    EXPECT_EQ(budget.budgetDeclined(c.pid), c.reason);
    budget.enter(c.pid);
    if (c.reason) {
      EXPECT_TRUE(manager.callsTo("StartTransientUnit").empty());
      EXPECT_TRUE(manager.callsTo("SetUnitProperties").empty());
      EXPECT_TRUE(s.journal().entries.empty());
      continue;
    }
    ASSERT_EQ(manager.callsTo(c.call).size(), 1U);
    EXPECT_TRUE(manager.callsTo(c.call)[0].answeredError.empty());
    EXPECT_EQ(s.journal().entries.size(), 1U);
    budget.leave(c.pid);
  }
}

// The quota the band itself set on a unit (the terminal, budgeted in place
// as the owner of its unit) is no limit to keep: a process of that unit
// entering later shares the unit's budget.
TEST(SystemdBudget, AUnitBudgetedInPlaceIsSharedThoughItsCgroupNowHasAQuota) {
  Session s;
  PrivateBus bus(s.dir());
  NEED_BUS(bus);
  FakeSystemdManager manager(bus.address(), desktop());
  ASSERT_TRUE(manager.ready());
  BandBudget budget(s.environment(bus.address()));
  budget.configure({25, BandHolder::kApplication});
  budget.enter(590);
  ASSERT_EQ(manager.callsTo("SetUnitProperties").size(), 1U);
  // As the manager writes it for CPUQuota=25%.
  writeText(s.cgroup2().string() + kManager + "/app.slice/" + kTerminal + "/cpu.max",
            "25000 100000\n");
  budget.enter(610);
  EXPECT_TRUE(manager.callsTo("StartTransientUnit").empty());
  EXPECT_EQ(manager.callsTo("SetUnitProperties").size(), 1U);
  const Journal j = s.journal();
  ASSERT_EQ(j.entries.size(), 2U);
  EXPECT_EQ(j.entries[1].kind, BudgetKind::kSystemdUnit);
  EXPECT_EQ(j.entries[1].group, kTerminal);
  budget.leave(610);
  budget.leave(590);
  EXPECT_EQ(manager.unit(kTerminal)->quotaPerSecUSec, UINT64_MAX);
}

TEST(SystemdBudget, AManagerThatCannotBudgetIsPassedOverAndTheReasonShown) {
  struct Case {
    const char* what;
    std::string version;
    std::string controllers;
    std::optional<std::string> refuse;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"too old", "247.3-7+deb11u4", "cpu memory pids\n", std::nullopt,
       "the systemd user manager (247.3-7+deb11u4) is older than 252 and has no cpu controller for "
       "its units"},
      {"cpu not delegated", "252.36-1~deb12u1", "memory pids\n", std::nullopt,
       "the systemd user manager (252.36-1~deb12u1) was not delegated the cpu controller"},
      {"no answer", "252", "cpu\n", testenv::kAccessDenied,
       "no systemd user manager answers on the session bus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.controllers(c.controllers);
    PrivateBus bus(s.dir());
    NEED_BUS(bus);
    FakeSystemdConfig config = desktop();
    config.version = c.version;
    config.refuseWith = c.refuse;
    FakeSystemdManager manager(bus.address(), config);
    ASSERT_TRUE(manager.ready());
    BandBudget budget(s.environment(bus.address()));
    budget.configure({25, BandHolder::kApplication});
    const BandMechanism m = budget.mechanism();
    EXPECT_FALSE(m.capsCpu);
    EXPECT_EQ(m.description,
              "priority only (I/O priority idle, efficiency cores and utilisation clamp where the "
              "machine has them), no CPU budget: " +
                  c.reason +
                  "; systemd manages the cgroups here, and they are not written behind its back");
    budget.enter(500);
    EXPECT_TRUE(manager.callsTo("SetUnitProperties").empty());
  }
}

// A run that died with a unit budgeted: the next start gives the unit its
// earlier values back.
TEST(SystemdBudget, ALaterStartGivesAUnitItsValuesBack) {
  Session s;
  PrivateBus bus(s.dir());
  NEED_BUS(bus);
  FakeSystemdManager manager(bus.address(), desktop());
  ASSERT_TRUE(manager.ready());
  {
    BandBudget dying(s.environment(bus.address()));
    dying.configure({25, BandHolder::kApplication});
    dying.enter(500);
  }
  ASSERT_EQ(manager.unit(kBrowser)->weight, 0U);
  // The dead run's holder stamp: this process under the recorded /proc is
  // unknown, so write one that names no live process.
  {
    JournalFile file((s.dir() / "runtime").string());
    const auto lock = file.lock();
    Journal j = file.read(*lock);
    ASSERT_EQ(j.entries.size(), 1U);
    j.entries[0].holder = ProcessStamp{4000, 1};
    ASSERT_TRUE(file.write(*lock, j));
  }
  BandBudget next(s.environment(bus.address()));
  next.configure({25, BandHolder::kApplication});
  EXPECT_EQ(next.releaseLeftovers(false, {}), 1U);
  EXPECT_EQ(manager.unit(kBrowser)->weight, 100U);
  EXPECT_EQ(manager.unit(kBrowser)->quotaPerSecUSec, UINT64_MAX);
  EXPECT_TRUE(s.journal().entries.empty());
}


// Match Charger's smooth actuator: the unit's quota alone is set at run
// time, the sum of what its processes asked, with no call when it does not
// change; the last one out gives the unit the values it had before the band
// (a quota of its own here), however often the quota was rewritten.
TEST(SystemdBudget, TheSmoothActuatorsQuotaIsTheSumOverAUnitsProcessesAndTheUnitGetsItsValuesBack) {
  Session s;
  PrivateBus bus(s.dir());
  NEED_BUS(bus);
  FakeSystemdConfig config = desktop();
  config.units[kBrowser].quotaPerSecUSec = 800000;
  FakeSystemdManager manager(bus.address(), config);
  ASSERT_TRUE(manager.ready());
  BandBudget budget(s.environment(bus.address()));
  budget.configure({25, BandHolder::kApplication});
  EXPECT_TRUE(budget.capsCpu());
  budget.enter(500);
  budget.enter(501);
  manager.clearCalls();

  // Who asks what, and the quota sent (none when the step must not call).
  struct Step {
    int32_t pid;
    double cpus;
    std::optional<uint64_t> sent;
  };
  const std::vector<Step> steps = {
      {500, 0.3, 300000},
      {501, 0.2, 500000},
      {501, 0.2, std::nullopt},
      {500, 1.75, 1950000},
      {500, 0, 200000},
      {501, 0, 10000},  // at least 1 ms per 100 ms
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.pid) + " asks " + std::to_string(step.cpus));
    manager.clearCalls();
    const auto result = budget.setQuota(step.pid, step.cpus);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    const auto sets = manager.callsTo("SetUnitProperties");
    if (!step.sent) {
      EXPECT_TRUE(sets.empty());
      continue;
    }
    ASSERT_EQ(sets.size(), 1U);
    EXPECT_EQ(sets[0].unit, kBrowser);
    EXPECT_EQ(sets[0].runtime, true);
    ASSERT_EQ(sets[0].properties.size(), 1U) << "the quota alone; the weight stays idle";
    EXPECT_EQ(sets[0].properties[0].name, "CPUQuotaPerSecUSec");
    EXPECT_EQ(sets[0].properties[0].type, "t");
    EXPECT_EQ(sets[0].properties[0].u64(), *step.sent);
    EXPECT_EQ(manager.unit(kBrowser)->quotaPerSecUSec, *step.sent);
    EXPECT_EQ(manager.unit(kBrowser)->weight, 0U);
  }
  ASSERT_TRUE(budget.setQuota(500, 0.4)->ok());
  ASSERT_TRUE(budget.setQuota(501, 0.1)->ok());

  budget.leave(500);
  EXPECT_EQ(manager.unit(kBrowser)->quotaPerSecUSec, 100000U) << "501's own ask";
  budget.leave(501);
  EXPECT_EQ(manager.unit(kBrowser)->quotaPerSecUSec, 800000U);
  EXPECT_EQ(manager.unit(kBrowser)->weight, 100U);
  EXPECT_TRUE(s.journal().entries.empty());
  EXPECT_FALSE(budget.setQuota(500, 0.4)) << "out of the band";
}

// A run that died with a unit at a quota of the smooth actuator: the next
// start gives the unit the values it had before the band. A pid that names
// another process by then is not written for.
TEST(SystemdBudget, AQuotaADeadRunLeftGoesAtTheNextStart) {
  Session s;
  PrivateBus bus(s.dir());
  NEED_BUS(bus);
  FakeSystemdConfig config = desktop();
  config.units[kBrowser].quotaPerSecUSec = 800000;
  FakeSystemdManager manager(bus.address(), config);
  ASSERT_TRUE(manager.ready());
  {
    BandBudget dying(s.environment(bus.address()));
    dying.configure({25, BandHolder::kApplication});
    dying.enter(500);
    ASSERT_TRUE(dying.setQuota(500, 0.6)->ok());
    // The browser's helper ended and its pid names another process now.
    dying.enter(501);
    ASSERT_TRUE(dying.setQuota(501, 0.1)->ok());
    writeText(s.proc() / "501/stat", "501 (other) S 1 1 1 0 -1 4194560 0 0 0 0 10 5 0 0 20 0 1 0 1 0 0\n");
    manager.clearCalls();
    const auto result = dying.setQuota(501, 0.3);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, ESRCH);
    EXPECT_TRUE(manager.callsTo("SetUnitProperties").empty());
  }
  ASSERT_EQ(manager.unit(kBrowser)->quotaPerSecUSec, 700000U);
  {
    JournalFile file((s.dir() / "runtime").string());
    const auto lock = file.lock();
    Journal j = file.read(*lock);
    ASSERT_EQ(j.entries.size(), 2U);
    for (auto& e : j.entries) e.holder = ProcessStamp{4000, 1};  // a run no longer alive
    ASSERT_TRUE(file.write(*lock, j));
  }
  BandBudget next(s.environment(bus.address()));
  next.configure({25, BandHolder::kApplication});
  EXPECT_EQ(next.releaseLeftovers(false, {}), 1U) << "501 is another process now";
  EXPECT_EQ(manager.unit(kBrowser)->quotaPerSecUSec, 800000U);
  EXPECT_EQ(manager.unit(kBrowser)->weight, 100U);
  EXPECT_TRUE(s.journal().entries.empty());
}

}  // namespace
}  // namespace ww::lnx
