// The background band's CPU budget above the platform: the stored setting,
// --cpu-budget, and what each entry path tells the process source before it
// changes anything.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "startup/cpu_budget.h"
#include "app/dispatch.h"
#include "startup/globals.h"
#include "sim_world.h"

namespace ww {
namespace {

using testing::SimWorld;

// Each row starts from a fresh machine and runs the whole startup, then reads the percentage it
// arrived at. A value outside the range is not clamped: 0 does not become 1 and 101 does not
// become 100, both give the default of 25.
TEST(StoredCpuBudget, OnlyAWholeNumberFromOneToHundredIsTaken) {
  struct Case {
    const char* what;
    // Without a value the key is left out of the settings altogether, which must end in the same
    // default as a value of the wrong kind.
    std::optional<Value> stored;
    int percent;
  };
  // The rows next to the limits, 0 and 1, 100 and 101, pin the range as inclusive. A double is
  // accepted when it is whole, so 40.0 gives 40, while 12.5 is refused rather than rounded. The
  // huge value, 2 to the power of 40, does not fit in 32 bits, so it has to be checked before any
  // narrowing to int.
  const Case cases[] = {
      {"missing", std::nullopt, 25},
      {"25", Value(25), 25},
      {"1", Value(1), 1},
      {"100", Value(100), 100},
      {"0", Value(0), 25},
      {"101", Value(101), 25},
      {"12.5", Value(12.5), 25},
      {"40.0, a whole number stored as a double", Value(40.0), 40},
      {"the string 30", Value("30"), 25},
      {"true", Value(true), 25},
      {"-5", Value(-5), 25},
      {"huge", Value(int64_t{1} << 40), 25},
      {"a list", Value::array({Value(30)}), 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Machine m = sim::defaultMachine();
    if (c.stored) m.settings["cpuBudgetPercent"] = *c.stored;
    sim::SimPlatform p(std::move(m));
    // Copied after the machine has moved into the platform and before startup runs, so the
    // comparison below catches anything startup itself writes, removes or corrects.
    const Value::Dict before = p.machine().settings;
    const Globals g = startUp(p);
    EXPECT_EQ(g.cpuBudgetPercent, c.percent);
    EXPECT_EQ(p.machine().settings, before);  // a bad value is left where it is
  }
}

// Both stores hold a valid budget, and neither is the default of 25, so the result tells the three
// possible sources apart: 60 from the standard store, 10 from the suite, 25 from neither.
TEST(StoredCpuBudget, ReadFromTheStandardStoreWhenTheSuiteCannotOpen) {
  sim::Machine m = sim::defaultMachine();
  m.suiteFails = true;
  m.standardSettings["cpuBudgetPercent"] = Value(60);
  m.settings["cpuBudgetPercent"] = Value(10);
  sim::SimPlatform p(std::move(m));
  EXPECT_EQ(startUp(p).cpuBudgetPercent, 60);
}

// --cpu-budget: what it prints, its exit status and what it stores.
struct BudgetCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::optional<Value> stored;  // afterwards; nothing: the key stays absent
};

// Carries no state of its own; each row builds its own SimWorld in the test body. The plain TESTs
// below that share this name do not use the class, and the parameterized ones are registered under
// the prefix Cases.
class CpuBudgetCommand : public ::testing::TestWithParam<BudgetCase> {};

// Common start of both refusals. A wrong value continues with the text that was given, a missing
// one with "none was given".
const std::string kTakes =
    "wattwarden: --cpu-budget takes a whole percentage of one CPU from 1 to 100";

// Takes the parsed number, not the argument, so "007" is expected to be reported as 7%.
std::string saved(int percent) {
  return "CPU budget of the background band: " + std::to_string(percent) +
         "% of one CPU per application (from the next start)\n";
}

// Expects the text as it is printed, already escaped. A row with awkward bytes therefore passes a
// different string here than in its arguments.
std::string refused(const std::string& shown) { return kTakes + ", not \"" + shown + "\"\n"; }

TEST_P(CpuBudgetCommand, SavesOnlyAWholePercentage) {
  const BudgetCase& c = GetParam();
  SimWorld w;
  EXPECT_EQ(w.run(c.args), c.status);
  EXPECT_EQ(w.out.str(), c.out);
  EXPECT_EQ(w.err.str(), c.err);
  // Looks the key up in the machine's settings, so a success message without an actual save would
  // not pass.
  const auto it = w.machine().settings.find("cpuBudgetPercent");
  if (c.stored) {
    // Has to stop the test on failure, because the next lines dereference the iterator.
    ASSERT_NE(it, w.machine().settings.end());
    EXPECT_EQ(it->second, *c.stored);
    // Checked apart from equality so that the saved budget is known to be held as an integer and
    // not as a double such as 40.0.
    EXPECT_TRUE(it->second.isInteger());
  } else {
    EXPECT_EQ(it, w.machine().settings.end());
  }
  // Saving touches no process and no band.
  EXPECT_TRUE(w.machine().backgroundLog.empty());
  EXPECT_FALSE(w.machine().band.has_value());
  EXPECT_TRUE(w.machine().leftoverReleases.empty());
}

// Success rows have status 0 and text only on the output stream, refusals have status 2 and text
// only on the error stream. The word after the option is always taken as its value, so "--power"
// there is refused and not run. The twenty-digit number is beyond 64 bits and must be refused, not
// wrapped. The literal "\xff" "5" is split because a hex escape would otherwise swallow the 5 as
// another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuBudgetCommand,
    ::testing::Values(
        BudgetCase{{"--cpu-budget", "40"}, 0, saved(40), "", Value(40)},
        BudgetCase{{"--cpu-budget", "1"}, 0, saved(1), "", Value(1)},
        BudgetCase{{"--cpu-budget", "100"}, 0, saved(100), "", Value(100)},
        BudgetCase{{"--cpu-budget", "007"}, 0, saved(7), "", Value(7)},
        // Before --power, after the pid options.
        BudgetCase{{"--power", "--cpu-budget", "30"}, 0, saved(30), "", Value(30)},
        BudgetCase{{"--cpu-budget", "150"}, 2, "", refused("150"), std::nullopt},
        BudgetCase{{"--cpu-budget", "0"}, 2, "", refused("0"), std::nullopt},
        BudgetCase{{"--cpu-budget", "101"}, 2, "", refused("101"), std::nullopt},
        BudgetCase{{"--cpu-budget", "12.5"}, 2, "", refused("12.5"), std::nullopt},
        BudgetCase{{"--cpu-budget", "-5"}, 2, "", refused("-5"), std::nullopt},
        BudgetCase{{"--cpu-budget", "+40"}, 2, "", refused("+40"), std::nullopt},
        BudgetCase{{"--cpu-budget", " 40"}, 2, "", refused(" 40"), std::nullopt},
        BudgetCase{{"--cpu-budget", "40%"}, 2, "", refused("40%"), std::nullopt},
        BudgetCase{{"--cpu-budget", "99999999999999999999"}, 2, "",
                   refused("99999999999999999999"), std::nullopt},
        BudgetCase{{"--cpu-budget", ""}, 2, "", refused(""), std::nullopt},
        BudgetCase{{"--cpu-budget", "--power"}, 2, "", refused("--power"), std::nullopt},
        // Control bytes, quotes and broken UTF-8 stay on one readable line.
        BudgetCase{{"--cpu-budget", "4\n0\"\\"}, 2, "", refused("4\\x0a0\\\"\\\\"), std::nullopt},
        BudgetCase{{"--cpu-budget", "\xff" "5"}, 2, "", refused("\xEF\xBF\xBD" "5"), std::nullopt},
        BudgetCase{{"--cpu-budget"}, 2, "", kTakes + ", none was given\n", std::nullopt}));

// The argument is valid here and only the write fails, which gives status 1 instead of the 2 used
// for a bad value. No success line may appear either.
TEST(CpuBudgetCommand, AStoreThatCannotPersistSavesNothing) {
  SimWorld w;
  w.machine().settingsReadOnly = true;
  EXPECT_EQ(w.run({"--cpu-budget", "40"}), 1);
  EXPECT_EQ(w.out.str(), "");
  EXPECT_EQ(w.err.str(),
            "wattwarden: the CPU budget could not be saved: the settings cannot be written\n");
  EXPECT_TRUE(w.machine().settings.empty());
}

// Both runs share one simulated machine, so the second starts with the settings the first left
// behind. A pid command follows because saving a budget does not configure the band by itself.
TEST(CpuBudgetCommand, TheNextStartUsesTheSavedBudget) {
  SimWorld w;
  ASSERT_EQ(w.run({"--cpu-budget", "40"}), 0);
  EXPECT_EQ(w.run({"--throttle-pid", "461"}), 0);
  ASSERT_TRUE(w.machine().band.has_value());
  EXPECT_EQ(w.machine().band->cpuBudgetPercent, 40);
  // The budget is also read back through the process source's description of its mechanism, which
  // shows that the setting reached the platform and was not merely recorded.
  EXPECT_EQ(w.platform.processes().bandMechanism().description,
            "CPU budget 40% of one CPU per application (simulated)");
}

// The band's settings come before any process is changed, with the holder
// of the entry path; a command releases nothing, --restore-all everything,
// after the processes it lists have left (a process in a group no journal
// names is told by that group, so the groups go last).
TEST(BandBeforeCommands, EachCommandConfiguresTheBandItUses) {
  struct Case {
    std::vector<std::string> args;
    std::optional<BandHolder> holder;  // nothing: the band is not configured
    std::vector<bool> releases;        // leftoverReleases' `everything`, in order
  };
  // A pid of "-5" still reaches the pid command and so configures the band, while "abc" falls
  // through to the application path. Where --cpu-budget and a pid option are both given, the pid
  // command wins, and the band gets the stored 70 and not 40.
  const Case cases[] = {
      {{"--throttle-pid", "461"}, BandHolder::kCommand, {}},
      {{"--restore-pid", "461"}, BandHolder::kCommand, {}},
      {{"--throttle-pid", "-5"}, BandHolder::kCommand, {}},
      {{"--restore-all"}, BandHolder::kCommand, {true}},
      {{"--dump"}, BandHolder::kCommand, {}},
      {{"--power"}, std::nullopt, {}},
      {{"--menu-dump", "--eco"}, std::nullopt, {}},
      {{"--help"}, std::nullopt, {}},
      {{"--cpu-budget", "40"}, std::nullopt, {}},
      {{"--cpu-budget", "40", "--restore-pid", "461"}, BandHolder::kCommand, {}},  // pid first
      {{"--throttle-pid", "abc"}, std::nullopt, {}},  // no application in this build
  };
  for (const Case& c : cases) {
    // Only the first two arguments are shown, so the two rows that begin with --cpu-budget 40
    // carry the same label in a failure.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    SimWorld w;
    // Differs from the default of 25, so finding 70 in the band proves that the stored value was
    // used.
    w.machine().settings["cpuBudgetPercent"] = Value(70);
    w.run(c.args);
    // Presence is compared first and ends the test on a mismatch, since the checks below
    // dereference the band.
    ASSERT_EQ(w.machine().band.has_value(), c.holder.has_value());
    if (c.holder) {
      EXPECT_EQ(w.machine().band->holder, *c.holder);
      EXPECT_EQ(w.machine().band->cpuBudgetPercent, 70);
    }
    std::vector<bool> releases;
    for (const auto& r : w.machine().leftoverReleases) {
      releases.push_back(r.everything);
      // Released with the band configured; by --restore-all after every
      // listed process was asked to leave, by any other command first.
      ASSERT_TRUE(r.band.has_value());
      if (c.args[0] == "--restore-all") {
        // The count noted at the release equals the final length of the log, so no background call
        // came after it. The check for more than zero keeps this from passing on an empty log.
        EXPECT_EQ(r.backgroundCallsBefore, w.machine().backgroundLog.size());
        EXPECT_GT(r.backgroundCallsBefore, 0U);
      } else {
        EXPECT_EQ(r.backgroundCallsBefore, 0U);
      }
    }
    // Compares the whole list, so a missing, extra or reordered release fails, as does one with
    // the wrong scope.
    EXPECT_EQ(releases, c.releases);
  }
}

// The application path, with an application that records what it found
// when it started.
struct ApplicationRun {
  int status = -1;
  bool started = false;
  std::optional<BandSettings> bandAtStart;
  std::vector<sim::LeftoverRelease> releasesAtStart;
  std::string out;
  std::string err;
};

// Follows the order of a real start: startUp first, then dispatch with the program name as the
// first argument. The platform lives only as long as this call, so everything a test wants to see
// is copied into the result.
ApplicationRun runApplication(sim::Machine m, std::vector<std::string> args = {}) {
  sim::SimPlatform platform(std::move(m));
  const Globals g = startUp(platform);
  args.insert(args.begin(), "wattwarden");
  std::ostringstream out, err;
  ApplicationRun run;
  CommandContext ctx{platform, g, args, out, err};
  // Runs inside dispatch and copies the band and the releases at that moment. Reading them after
  // dispatch returned could not show whether they were in place before the application started.
  ctx.application = [&] {
    run.started = true;
    run.bandAtStart = platform.machine().band;
    run.releasesAtStart = platform.machine().leftoverReleases;
    // An unusual status, so that a test can see dispatch hand the application's own result back.
    return 7;
  };
  run.status = dispatch(ctx);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// The argument --eco is no command here and leads on to the application. The stored 15 differs
// from the default, so it must have come from the settings.
TEST(BandBeforeTheApplication, ConfiguredAndLeftoversReleasedBeforeItStarts) {
  sim::Machine m = sim::defaultMachine();
  m.settings["cpuBudgetPercent"] = Value(15);
  const ApplicationRun run = runApplication(std::move(m), {"--eco"});
  EXPECT_EQ(run.status, 7);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.bandAtStart.has_value());
  EXPECT_EQ(run.bandAtStart->holder, BandHolder::kApplication);
  EXPECT_EQ(run.bandAtStart->cpuBudgetPercent, 15);
  // Exactly one release is expected, and the size must be confirmed before the element is
  // accessed.
  ASSERT_EQ(run.releasesAtStart.size(), 1U);
  EXPECT_FALSE(run.releasesAtStart[0].everything);  // only what dead applications left
  ASSERT_TRUE(run.releasesAtStart[0].band.has_value());
  EXPECT_EQ(run.releasesAtStart[0].band->holder, BandHolder::kApplication);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");  // the budget applies: no notice
}

// Lacking a CPU budget is not an error: the leftovers are still released, the application still
// runs, and its status is passed on. The machine's text appears unchanged after the program's
// prefix.
TEST(BandBeforeTheApplication, ANoticeWhenTheBandCannotCapCpu) {
  sim::Machine m = sim::defaultMachine();
  m.bandWithoutBudget = "lower priority only (no CPU budget here)";
  const ApplicationRun run = runApplication(std::move(m));
  EXPECT_EQ(run.status, 7);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.releasesAtStart.size(), 1U);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "wattwarden: background band: lower priority only (no CPU budget here)\n");
}

// A runtime directory and a settings directory that are not the user's: the
// application still starts, and says each once.
TEST(BandBeforeTheApplication, ANoticeForEachDirectoryThatIsNotOurs) {
  sim::Machine m = sim::defaultMachine();
  m.bandWithoutBudget = "lower priority only (no CPU budget here)";
  m.bandJournalProblem = "/tmp/wattwarden-7 belongs to uid 8, not to uid 7";
  m.settingsWriteProblem = "/home/ann/.config/x belongs to uid 8, not to uid 7";
  const ApplicationRun run = runApplication(std::move(m));
  EXPECT_EQ(run.status, 7);
  EXPECT_TRUE(run.started);
  // The full text is compared, which fixes the order of the notices as well: band mechanism,
  // settings, then journal.
  EXPECT_EQ(run.err,
            "wattwarden: background band: lower priority only (no CPU budget here)\n"
            "wattwarden: settings are not saved in this run: /home/ann/.config/x belongs to uid 8, "
            "not to uid 7\n"
            "wattwarden: background band: no journal and no CPU budget: /tmp/wattwarden-7 belongs "
            "to uid 8, not to uid 7 (remove it, or set XDG_RUNTIME_DIR to a directory of your "
            "own)\n");
}

// Same status as a store that simply fails, but the known reason is added after a colon.
TEST(CpuBudgetCommand, SaysWhyTheSettingsCannotBeWritten) {
  SimWorld w;
  w.machine().settingsWriteProblem = "/home/ann/.config/x belongs to uid 8, not to uid 7";
  EXPECT_EQ(w.run({"--cpu-budget", "40"}), 1);
  EXPECT_EQ(w.err.str(), "wattwarden: the CPU budget could not be saved: the settings cannot be "
                         "written: /home/ann/.config/x belongs to uid 8, not to uid 7\n");
  EXPECT_TRUE(w.machine().settings.empty());
}

}  // namespace
}  // namespace ww
