// The charger's rating as the user sets it: the stored setting, the reading
// that uses it only where the machine reports no rating, Match Charger on a
// plain mains adapter, --charger-watts, --power and the menu's choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/charger_rating.h"
#include "app/command_context.h"
#include "app/commands.h"
#include "app/menu_layout.h"
#include "app/perform_action.h"
#include "app/warden.h"
#include "governor/duty_cycle.h"
#include "linux_test_support.h"
#include "platform/linux/linux_platform.h"
#include "power/readers.h"
#include "sim_app.h"
#include "sim_world.h"

namespace ww {
namespace {

namespace fs = std::filesystem;
using testing::SimApp;
using testing::SimWorld;

// A hex escape takes in every hex digit that follows it, so the space after \x94 is needed to end
// the dash. Tests compare the whole title with this text, both to show that no rating was found
// and, negated, that one was.
constexpr const char* kUnknown =
    "Match Charger: charger rating unknown \xE2\x80\x94 set it under Charger rating";

// The built-in laptop on a mains adapter that states no rating, its battery
// still draining 10 W under load, with one gauge publication.
sim::Machine plainAdapterMachine() {
  // The figures agree with each other: 12600 mV times -800 mA is -10080 mW, the BatteryPower
  // below, and 27500 mW coming in plus 10080 mW from the battery gives the SystemLoad of 37580 mW.
  // Change them together.
  sim::Machine m = sim::defaultMachine();
  // The dictionary has a description but no "Watts" entry, so a charger is attached and named
  // while its rating stays unknown.
  m.adapter = Value::dict({{"Description", Value("AC adapter")}});
  m.battery.insert_or_assign("Voltage", Value(12600));
  m.battery.insert_or_assign("InstantAmperage", Value(-800));
  m.battery.insert_or_assign("PowerTelemetryData",
                             Value::dict({{"SystemLoad", Value(37580)},
                                          {"BatteryPower", Value(-10080)},
                                          {"SystemPowerIn", Value(27500)},
                                          {"SystemVoltageIn", Value(20150)},
                                          {"SystemCurrentIn", Value(1365)},
                                          {"SystemLoadAccumulatorCount", Value(1)}}));
  return m;
}

// Takes the machine by value and returns the changed copy, so calls can be nested. The setting has
// to be in place before the application is built over the machine, because the tests expect
// chargerWatts to be filled once construction is done.
sim::Machine withSetting(sim::Machine m, Value stored) {
  m.settings[kChargerWattsKey] = std::move(stored);
  return m;
}

// One power tick and the status line with Match Charger on.
void matchOnce(Warden& w) {
  // Match Charger is switched on through its flag rather than the menu item, so no menu action or
  // timer takes part. Exactly one tick runs, which is what lets a test predict the cap after a
  // single step.
  w.matchCharger = true;
  w.updatePower();
  w.runChargerMatch({});
}

// Each case starts a fresh application over a machine holding one stored value, then checks both
// the setting as loaded and its effect on a reading. A refused value must behave just like a
// missing key.
TEST(ChargerRatingSetting, OnlyAWholeNumberFromFiveTo240IsTaken) {
  struct Case {
    const char* what;
    std::optional<Value> stored;
    std::optional<int> watts;
  };
  // Both limits are included: 5 and 240 pass, 4 and 241 do not. A double passes only when it has
  // no fraction, so 90.0 gives 90 while 65.5 gives nothing. The shifted value, 2 to the power 40,
  // does not fit a 32-bit int.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"65", Value(65), 65},
      {"5", Value(5), 5},
      {"240", Value(240), 240},
      {"4", Value(4), std::nullopt},
      {"241", Value(241), std::nullopt},
      {"-65", Value(-65), std::nullopt},
      {"65.5", Value(65.5), std::nullopt},
      {"90.0, a whole number stored as a double", Value(90.0), 90},
      {"the string 65", Value("65"), std::nullopt},
      {"cleared", Value(kChargerWattsReported), std::nullopt},
      {"true", Value(true), std::nullopt},
      {"huge", Value(int64_t{1} << 40), std::nullopt},
      {"a list", Value::array({Value(65)}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Machine m = plainAdapterMachine();
    // For the missing case the key is never written, which differs from storing a value that is
    // then refused.
    if (c.stored) m.settings[kChargerWattsKey] = *c.stored;
    SimApp a(std::move(m));
    EXPECT_EQ(a.w.chargerWatts, c.watts);
    a.w.updatePower();
    ASSERT_TRUE(a.w.lastPower);
    // An ignored value reads as "as reported": this charger then has no rating.
    EXPECT_EQ(a.w.lastPower->adapter.has_value(), c.watts.has_value());
  }
}

// Two applications run over the same machine, with the setting as the only difference. Without it
// the title asks for a rating and no cap is learned; with it the reading, the titles and the cap
// all work from 65 W.
TEST(ChargerRatingOnSim, TheUsersRatingDrivesMatchChargerOnAPlainAdapter) {
  SimApp before(plainAdapterMachine());
  matchOnce(before.w);
  EXPECT_FALSE(before.w.lastPower->adapter);
  EXPECT_EQ(before.w.listItem.title, kUnknown);
  EXPECT_FALSE(before.w.dutyState.effectiveCap);
  EXPECT_EQ(before.w.adapterItem.title, "Charger: connected (rating unavailable)");

  SimApp a(withSetting(plainAdapterMachine(), Value(65)));
  matchOnce(a.w);
  ASSERT_TRUE(a.w.lastPower->adapter);
  // The last member is userRated. It is true because the figure came from the setting, while the
  // name still comes from the machine's own description.
  EXPECT_EQ(*a.w.lastPower->adapter, (Adapter{65, "AC adapter", true}));
  EXPECT_NE(a.w.listItem.title, kUnknown);
  EXPECT_TRUE(a.w.listItem.title.starts_with("Match Charger: ")) << a.w.listItem.title;
  EXPECT_NE(a.w.listItem.title.find("W of "), std::string::npos) << a.w.listItem.title;
  // The publication's cap step ran against 65 W, lowered for the draining battery.
  ASSERT_TRUE(a.w.dutyState.effectiveCap);
  // One step only: the cap starts at the default share of 65 W and drops by kCapDownW once, since
  // matchOnce runs a single tick.
  EXPECT_DOUBLE_EQ(*a.w.dutyState.effectiveCap, kDefaultCapShare * 65 - kCapDownW);
  EXPECT_TRUE(a.w.adapterItem.title.starts_with("Charger: 65W AC adapter (your setting)  \xC2\xB7  "))
      << a.w.adapterItem.title;
}

// The setting is loaded as usual and stays at 65, but the reading keeps the 30 W the charger
// reports and leaves userRated false. The setting fills a gap and never overrides a reported
// figure.
TEST(ChargerRatingOnSim, AReportedRatingAlwaysWins) {
  // The built-in laptop's charger reports 30 W.
  SimApp a(withSetting(sim::defaultMachine(), Value(65)));
  EXPECT_EQ(a.w.chargerWatts, 65);
  matchOnce(a.w);
  ASSERT_TRUE(a.w.lastPower->adapter);
  EXPECT_EQ(*a.w.lastPower->adapter, (Adapter{30, "pd charger", false}));
  EXPECT_TRUE(a.w.adapterItem.title.starts_with("Charger: 30W pd charger")) << a.w.adapterItem.title;
  // The marker must be absent from the whole title, since the check above covers only its
  // beginning.
  EXPECT_EQ(a.w.adapterItem.title.find("your setting"), std::string::npos);
}

// A stored rating must not invent a charger. The reading itself still succeeds, so the test can
// tell "no adapter" from "no reading" by checking p before its adapter.
TEST(ChargerRatingOnSim, NothingStandsInWithoutACharger) {
  sim::Machine m = withSetting(plainAdapterMachine(), Value(65));
  m.adapter.reset();
  sim::SimPlatform platform(std::move(m));
  const std::optional<Power> p = readPower(platform.power(), 65);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->adapter);
}

// ---- the Linux translation over a sysfs tree ----

// A laptop on a plain ACPI mains adapter, its battery draining 1.5 A at 12.6 V.
void writePlainMainsTree(const fs::path& sys) {
  // The supply directory holds only a type and an online flag for AC, so nothing in it gives a
  // wattage.
  const fs::path ps = sys / "class/power_supply";
  fs::create_directories(ps / "AC");
  fs::create_directories(ps / "BAT0");
  testenv::writeText(ps / "AC/type", "Mains\n");
  testenv::writeText(ps / "AC/online", "1\n");
  // Values are in the kernel's micro-units: 12600000 µV times 1500000 µA is 18.9 W of drain. The
  // 80 in capacity matches charge_now over charge_full, 4000000 of 5000000.
  const std::pair<const char*, const char*> battery[] = {
      {"type", "Battery\n"},          {"present", "1\n"},
      {"status", "Discharging\n"},    {"capacity", "80\n"},
      {"voltage_now", "12600000\n"},  {"current_now", "1500000\n"},
      {"charge_full", "5000000\n"},   {"charge_now", "4000000\n"},
  };
  for (const auto& [name, text] : battery) testenv::writeText(ps / "BAT0" / name, text);
}

// The Linux platform over a sysfs tree, with the settings suite in a
// scratch configuration directory.
struct LinuxWorld {
  // Members are initialised in the order they are declared, not the order written here, and each
  // needs the one before: the directory exists before the variable points into it, the variable is
  // set before the platform is made, and startUp needs the platform. Keep the declarations below
  // in this order.
  explicit LinuxWorld(const fs::path& sys)
      : config("XDG_CONFIG_HOME", (scratch.path() / "config").string()),
        platform(lnx::makeLinuxPlatform(lnx::LinuxRoots{.proc = "/proc", .sys = sys.string()})),
        g(startUp(*platform)) {}

  // Runs the --power report against the same Globals as the rest of the test, so a setting stored
  // through g shows in the next report without another startUp. The streams are local, so reports
  // do not run together, and a non-zero status or any error text fails the calling test.
  std::string powerReport() {
    const std::vector<std::string> args = {"wattwarden", "--power"};
    std::ostringstream out;
    std::ostringstream err;
    CommandContext ctx{*platform, g, args, out, err};
    EXPECT_EQ(runPowerReport(ctx), 0);
    EXPECT_EQ(err.str(), "");
    return out.str();
  }

  testenv::ScratchDir scratch;
  testenv::ScopedEnv config;
  std::unique_ptr<Platform> platform;
  Globals g;
};

// Gives the first line that starts with two spaces, "charger" and a space, without its newline. An
// empty result means the report has no such line, which the tests use as the sign of an unknown
// rating.
std::string chargerLineOf(const std::string& report) {
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("  charger ")) return line;
  }
  return "";
}

// The simulated scenario again, this time through the Linux platform. Both halves share one tree
// and one store; the inner block ends the first Warden before the rating is stored, and a second
// Warden is then built to load it.
TEST(ChargerRatingOnLinux, TheUsersRatingDrivesMatchChargerOnAPlainMainsSupply) {
  testenv::ScratchDir tree;
  writePlainMainsTree(tree.path());

  LinuxWorld plain(tree.path());
  {
    Warden w(*plain.platform, plain.g);
    matchOnce(w);
    ASSERT_TRUE(w.lastPower);
    EXPECT_TRUE(w.lastPower->acAttached);
    EXPECT_FALSE(w.lastPower->adapter);
    EXPECT_EQ(w.listItem.title, kUnknown);
    EXPECT_FALSE(w.dutyState.effectiveCap);
  }
  EXPECT_EQ(chargerLineOf(plain.powerReport()), "");

  ASSERT_TRUE(plain.g.store->set(kChargerWattsKey, Value(65)));
  Warden w(*plain.platform, plain.g);
  EXPECT_EQ(w.chargerWatts, 65);
  matchOnce(w);
  ASSERT_TRUE(w.lastPower && w.lastPower->adapter);
  // The name is now "AC", the supply's directory name, because this tree holds no description.
  EXPECT_EQ(*w.lastPower->adapter, (Adapter{65, "AC", true}));
  EXPECT_NE(w.listItem.title, kUnknown);
  EXPECT_NE(w.listItem.title.find("W of "), std::string::npos) << w.listItem.title;
  ASSERT_TRUE(w.dutyState.effectiveCap);
  // Only an upper bound is checked here, whereas the simulated case above pins the exact value
  // after one step.
  EXPECT_LE(*w.dutyState.effectiveCap, kMaxCapShare * 65);
  EXPECT_TRUE(w.adapterItem.title.starts_with("Charger: 65W AC (your setting)")) << w.adapterItem.title;
  EXPECT_EQ(chargerLineOf(plain.powerReport()), "  charger        : 65W AC (your setting)");
}

// 20 V times 1.5 A is 30 W, so the source has a rating of its own and the stored 65 must change
// neither the reading nor the report.
TEST(ChargerRatingOnLinux, AReportedRatingAlwaysWins) {
  // A USB-C PD source stating 20 V at 1.5 A.
  LinuxWorld world(fs::path(WW_FIXTURES) / "sysfs/weak_charger");
  ASSERT_TRUE(world.g.store->set(kChargerWattsKey, Value(65)));
  Warden w(*world.platform, world.g);
  matchOnce(w);
  ASSERT_TRUE(w.lastPower && w.lastPower->adapter);
  EXPECT_EQ(w.lastPower->adapter->ratedW, 30);
  EXPECT_FALSE(w.lastPower->adapter->userRated);
  EXPECT_EQ(chargerLineOf(world.powerReport()), "  charger        : 30W USB-C PD");
}

TEST(ChargerRatingOnLinux, TheRecordedMainsAdapterTakesTheSetting) {
  LinuxWorld world(fs::path(WW_FIXTURES) / "sysfs/charging");
  EXPECT_EQ(chargerLineOf(world.powerReport()), "");
  ASSERT_TRUE(world.g.store->set(kChargerWattsKey, Value(45)));
  EXPECT_EQ(chargerLineOf(world.powerReport()), "  charger        : 45W AC (your setting)");
}

// ---- --charger-watts ----

struct CommandCase {
  std::vector<std::string> args;
  // 0 when the rating was stored, 2 when the argument was refused.
  int status;
  std::optional<Value> stored;  // afterwards; nothing: the key stays absent
  std::optional<int> taken;     // what the next start reads
};

// The part shared by every refusal. The test adds the ending, which either quotes the refused
// argument or says that none was given.
const std::string kTakes =
    "wattwarden: --charger-watts takes the charger's rating in whole watts from 5 to 240, or "
    "\"reported\"";

// Each case runs the command in a new world, then checks the exit status, the stored value, both
// output streams and what a later start would load. A refusal must leave the key absent and
// standard output empty.
TEST(ChargerWattsCommand, StoresOnlyAWholeRatingOrReported) {
  const CommandCase cases[] = {
      {{"--charger-watts", "5"}, 0, Value(5), 5},
      {{"--charger-watts", "240"}, 0, Value(240), 240},
      {{"--charger-watts", "65"}, 0, Value(65), 65},
      {{"--charger-watts", "reported"}, 0, Value(kChargerWattsReported), std::nullopt},
      {{"--charger-watts", "4"}, 2, std::nullopt, std::nullopt},
      {{"--charger-watts", "241"}, 2, std::nullopt, std::nullopt},
      {{"--charger-watts", "65.5"}, 2, std::nullopt, std::nullopt},
      {{"--charger-watts", "abc"}, 2, std::nullopt, std::nullopt},
      {{"--charger-watts", "-65"}, 2, std::nullopt, std::nullopt},
      {{"--charger-watts", ""}, 2, std::nullopt, std::nullopt},
      {{"--charger-watts"}, 2, std::nullopt, std::nullopt},
  };
  for (const CommandCase& c : cases) {
    // The label serves as the trace text and as part of the expected error. An empty argument
    // counts as given, so it appears as a pair of quotes and not as <missing>.
    const std::string label = c.args.size() > 1 ? "\"" + c.args[1] + "\"" : "<missing>";
    SCOPED_TRACE(label);
    SimWorld w;
    EXPECT_EQ(w.run(c.args), c.status);
    const auto it = w.machine().settings.find(kChargerWattsKey);
    if (c.stored) {
      ASSERT_NE(it, w.machine().settings.end());
      EXPECT_EQ(it->second, *c.stored);
      EXPECT_EQ(w.err.str(), "");
      EXPECT_NE(w.out.str().find("next start"), std::string::npos) << w.out.str();
    } else {
      EXPECT_EQ(it, w.machine().settings.end());
      EXPECT_EQ(w.out.str(), "");
      const std::string why = c.args.size() > 1 ? ", not " + label + "\n" : ", none was given\n";
      EXPECT_EQ(w.err.str(), kTakes + why);
    }
    // A second startUp on the same platform stands for the next start. After "reported" the key
    // exists but gives no rating, so checking the stored value alone would not be enough.
    const Globals g = startUp(w.platform);
    EXPECT_EQ(storedChargerWatts(*g.store), c.taken);
  }
}

// The second exact comparison holds only if run() drops the output of the run before it. A store
// that refuses the write gives status 1, apart from the 2 used for a bad argument, and prints no
// confirmation.
TEST(ChargerWattsCommand, WhatItSaysAndAStoreThatCannotKeepIt) {
  SimWorld w;
  EXPECT_EQ(w.run({"--charger-watts", "65"}), 0);
  EXPECT_EQ(w.out.str(),
            "Charger rating: 65 W, used while the machine reports no rating of its own (a running "
            "WattWarden applies it from its next start)\n");
  EXPECT_EQ(w.run({"--charger-watts", "reported"}), 0);
  EXPECT_EQ(w.out.str(),
            "Charger rating: as the machine reports it (a running WattWarden applies it from its "
            "next start)\n");

  SimWorld readOnly;
  readOnly.machine().settingsReadOnly = true;
  EXPECT_EQ(readOnly.run({"--charger-watts", "65"}), 1);
  EXPECT_EQ(readOnly.out.str(), "");
  EXPECT_NE(readOnly.err.str().find("could not be saved"), std::string::npos);
}

TEST(ChargerWattsCommand, PowerReportMarksTheUsersRating) {
  SimWorld w(withSetting(plainAdapterMachine(), Value(65)));
  EXPECT_EQ(w.run({"--power"}), 0);
  EXPECT_EQ(chargerLineOf(w.out.str()), "  charger        : 65W AC adapter (your setting)");

  SimWorld reported(withSetting(sim::defaultMachine(), Value(65)));
  EXPECT_EQ(reported.run({"--power"}), 0);
  EXPECT_EQ(chargerLineOf(reported.out.str()), "  charger        : 30W pd charger");
}

// ---- the menu ----

std::vector<std::string> checkedTitles(const Warden& w) {
  std::vector<std::string> out;
  for (const MenuItem& choice : w.chargerRatingChoices) {
    if (choice.checked) out.push_back(choice.title + (choice.hidden ? " (hidden)" : ""));
  }
  return out;
}

TEST(ChargerRatingMenu, ASubmenuBesideMatchChargerWithEveryChoice) {
  SimApp a;
  const std::vector<MenuEntry> menu = assembleMenu(a.w);
  ASSERT_GE(menu.size(), 3U);
  EXPECT_EQ(menu[1].item, &a.w.matchItem);
  ASSERT_EQ(menu[2].kind, MenuEntry::Kind::kSubmenu);
  EXPECT_EQ(menu[2].item->title, "Charger rating");
  // Seven of the eight are shown. The last stays hidden until a stored rating matches none of the
  // fixed choices.
  ASSERT_EQ(menu[2].children.size(), 8U);
  std::vector<std::string> shown;
  for (const MenuItem& choice : menu[2].children) {
    EXPECT_TRUE(choice.checkable);
    if (!choice.hidden) shown.push_back(choice.title);
    if (hasAction(choice.action)) {
      EXPECT_TRUE(performAction(a.w, choice.action)) << menuActionName(choice.action);
    }
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"As reported", "30 W", "45 W", "65 W", "90 W",
                                             "100 W", "140 W"}));
  EXPECT_FALSE(parseMenuAction("chargerWatts:4"));
  EXPECT_FALSE(parseMenuAction("chargerWatts:"));
}

// Without the reset, the 90 W charger would keep a cap worked out from 65 W. With effectiveCap
// empty, dutyCap falls back to the default share of the new figure.
TEST(ChargerRatingMenu, ANewFigureForgetsTheCapLearnedAgainstTheOldOne) {
  SimApp a(withSetting(plainAdapterMachine(), Value(65)));
  matchOnce(a.w);
  ASSERT_TRUE(a.w.dutyState.effectiveCap);
  EXPECT_TRUE(performAction(a.w, ChargerWattsChoice{90}));
  EXPECT_FALSE(a.w.dutyState.effectiveCap);
  EXPECT_DOUBLE_EQ(dutyCap(a.w.dutyState, 90), kDefaultCapShare * 90);

  // A reported rating's cap is not the user's to reset.
  SimApp reported;
  // This charger reports 30 W, so choosing 90 is accepted as a setting but changes nothing the cap
  // was learned against.
  matchOnce(reported.w);
  ASSERT_TRUE(reported.w.dutyState.effectiveCap);
  EXPECT_TRUE(performAction(reported.w, ChargerWattsChoice{90}));
  EXPECT_TRUE(reported.w.dutyState.effectiveCap);
}

// No updatePower call follows either choice, so the changed reading and title must come from the
// action itself.
TEST(ChargerRatingMenu, ChoosingStoresTheRatingChecksOneAndReadsAtOnce) {
  SimApp a(plainAdapterMachine());
  EXPECT_EQ(checkedTitles(a.w), std::vector<std::string>{"As reported"});

  EXPECT_TRUE(performAction(a.w, ChargerWattsChoice{65}));
  EXPECT_EQ(a.platform.machine().settings.at(kChargerWattsKey), Value(65));
  EXPECT_EQ(checkedTitles(a.w), std::vector<std::string>{"65 W"});
  ASSERT_TRUE(a.w.lastPower && a.w.lastPower->adapter);  // read at once
  EXPECT_EQ(a.w.lastPower->adapter->ratedW, 65);
  EXPECT_TRUE(a.w.adapterItem.title.starts_with("Charger: 65W AC adapter (your setting)"));

  // An empty choice means "as reported". It overwrites the key with that marker instead of
  // removing it.
  EXPECT_TRUE(performAction(a.w, ChargerWattsChoice{}));
  EXPECT_EQ(a.platform.machine().settings.at(kChargerWattsKey), Value(kChargerWattsReported));
  EXPECT_EQ(checkedTitles(a.w), std::vector<std::string>{"As reported"});
  EXPECT_FALSE(a.w.lastPower->adapter);
  EXPECT_EQ(a.w.adapterItem.title, "Charger: connected (rating unavailable)");
}

// 77 is within the accepted range but not among the fixed choices, so the spare last item takes it
// on. Choosing a fixed rating afterwards hides that item again.
TEST(ChargerRatingMenu, AStoredRatingOutsideTheChoicesShowsAsItsOwnCheckedItem) {
  SimApp a(withSetting(plainAdapterMachine(), Value(77)));
  EXPECT_EQ(checkedTitles(a.w), std::vector<std::string>{"77 W"});
  const MenuItem& extra = a.w.chargerRatingChoices.back();
  EXPECT_FALSE(extra.hidden);
  EXPECT_TRUE(performAction(a.w, extra.action));  // choosing it again keeps it
  EXPECT_EQ(a.w.chargerWatts, 77);
  EXPECT_EQ(checkedTitles(a.w), std::vector<std::string>{"77 W"});

  EXPECT_TRUE(performAction(a.w, ChargerWattsChoice{90}));
  EXPECT_TRUE(a.w.chargerRatingChoices.back().hidden);
  EXPECT_EQ(checkedTitles(a.w), std::vector<std::string>{"90 W"});
}

}  // namespace
}  // namespace ww
