// --menu-dump: the menu as text after two dry-run updates, on the simulated
// laptop and on Linux with recorded sysfs trees.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/warden.h"
#include "startup/globals.h"
#include "forwarding_platform.h"
#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_platform.h"
#include "power/readers.h"
#include "sim_world.h"

namespace ww {
namespace {

using testing::SimWorld;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& line : v) s += line + "\n";
  return s;
}

// The default simulated laptop: plugged into a 30 W charger that cannot
// carry its load, display at 75 %, no calibration, Safari in front.
const std::string kDefaultDump =
    "Eco Mode                      [off]\n"
    "Match Charger                 [off]\n"
    "Match Charger actuator        [phases]\n"
    "--\n"
    "Battery: 80% \u2014 AC attached, discharging\n"
    "Charger: 30W pd charger  \u00B7  delivering 27.5W (20.1V 1.36A)\n"
    "Not gaining charge \u2014 load exceeds adapter supply\n"
    "System load: 34.2W  \u26A0\uFE0E battery supplying 6.7W \u2014 charger can't keep up\n"
    "--\n"
    "Display brightness: 75%\n"
    "[Screen off]\n"
    "   Run calibration to get a break-even brightness\n"
    "--\n"
    "Live: ~8.0W  \u00B7  CPU 0.0W  GPU 0.0W  (1s)\n"
    "--\n"
    "Top CPU energy  (20.11W of CPU across all your processes)\n"
    "  Terminal                9.01 W\n"
    "  Slack                   5.10 W\n"
    "  Safari                  4.00 W\n"
    "Energy: IOReport\n"
    "--\n"
    "Normal avg 34.24W  (gauge publishes every ~16s; needs several min in each mode)\n"
    "Idle \u2014 nothing throttled\n"
    "--\n"
    "Power History\u2026\n"
    "Record Power History          [on]\n"
    "Launch at Login               [off]\n"
    "Quit (restores all apps)\n";

TEST(MenuDump, DefaultSimulatedLaptop) {
  SimWorld world;
  EXPECT_EQ(world.run({"--menu-dump"}), 0);
  EXPECT_EQ(world.out.str(), kDefaultDump);
  EXPECT_EQ(world.err.str(), "");
}

// The two pauses of the dump: three seconds of virtual time in all.
TEST(MenuDump, PausesThreeSecondsOnThePlatformClock) {
  SimWorld world;
  const TimePoint start = world.machine().now;
  world.run({"--menu-dump"});
  EXPECT_EQ(world.machine().now - start, std::chrono::seconds(3));
}

struct SwitchCase {
  const char* name;
  std::vector<std::string> args;
  bool storedEco;
  bool storedMatch;
  std::string ecoLine, matchLine, governorLine;
};

class MenuDumpSwitches : public ::testing::TestWithParam<SwitchCase> {};

// The switches turn a mode on for the dump only: the stored settings, and
// every process, stay as they were.
TEST_P(MenuDumpSwitches, ModeLinesAndGovernorLine) {
  const SwitchCase& c = GetParam();
  SimWorld world;
  world.machine().settings["ecoMode"] = Value(c.storedEco);
  world.machine().settings["matchCharger"] = Value(c.storedMatch);
  const Value::Dict settingsBefore = world.machine().settings;
  const Value::Dict standardBefore = world.machine().standardSettings;

  std::vector<std::string> args = {"--menu-dump"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ASSERT_EQ(world.run(args), 0);
  const auto out = lines(world.out.str());
  ASSERT_EQ(out.size(), lines(kDefaultDump).size());
  EXPECT_EQ(out[0], c.ecoLine);
  EXPECT_EQ(out[1], c.matchLine);
  EXPECT_EQ(out[out.size() - 6], c.governorLine);

  EXPECT_EQ(world.machine().settings, settingsBefore);
  EXPECT_EQ(world.machine().standardSettings, standardBefore);
  EXPECT_TRUE(world.machine().backgroundLog.empty());
  for (const auto& p : world.machine().processes) EXPECT_FALSE(p.background) << p.pid;
}

const std::string kEcoOff = "Eco Mode                      [off]";
const std::string kEcoOn = "Eco Mode                      [on]";
const std::string kMatchOff = "Match Charger                 [off]";
const std::string kMatchOn = "Match Charger                 [on]";
const std::string kWouldThrottle = "Would throttle: 10 processes (dry run)";
const std::string kWouldConsider = "Match Charger: would consider 9 processes (dry run)";
const std::string kIdle = "Idle \u2014 nothing throttled";

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuDumpSwitches,
    ::testing::Values(
        SwitchCase{"NoSwitches", {}, false, false, kEcoOff, kMatchOff, kIdle},
        SwitchCase{"Eco", {"--eco"}, false, false, kEcoOn, kMatchOff, kWouldThrottle},
        SwitchCase{"Match", {"--match"}, false, false, kEcoOff, kMatchOn, kWouldConsider},
        // Both may be on here; Eco Mode wins the governor line.
        SwitchCase{"Both", {"--match", "--eco"}, false, false, kEcoOn, kMatchOn, kWouldThrottle},
        SwitchCase{"StoredEco", {}, true, false, kEcoOn, kMatchOff, kWouldThrottle},
        // A switch never turns a stored mode off.
        SwitchCase{"StoredMatchWithEcoSwitch", {"--eco"}, false, true, kEcoOn, kMatchOn,
                   kWouldThrottle},
        SwitchCase{"StoredBoth", {}, true, true, kEcoOn, kMatchOn, kWouldThrottle}),
    [](const auto& info) { return std::string(info.param.name); });

// The history's switch: on unless the user turned it off, and off for a
// dump with --no-history, which stores nothing.
TEST(MenuDump, RecordPowerHistoryLine) {
  struct Case {
    std::optional<bool> storedOff;
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, {}, "Record Power History          [on]"},
      {false, {}, "Record Power History          [on]"},
      {true, {}, "Record Power History          [off]"},
      {std::nullopt, {"--no-history"}, "Record Power History          [off]"},
  };
  for (const Case& c : cases) {
    SimWorld world;
    if (c.storedOff) world.machine().settings[kHistoryOffKey] = Value(*c.storedOff);
    const Value::Dict before = world.machine().settings;
    std::vector<std::string> args = {"--menu-dump"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(world.run(args), 0);
    const auto out = lines(world.out.str());
    ASSERT_GE(out.size(), 3U);
    EXPECT_EQ(out[out.size() - 3], c.line) << c.args.size();
    EXPECT_EQ(world.machine().settings, before);
  }
}

// Only these lines change with Eco Mode on: the statistics sample goes to the
// Eco list.
TEST(MenuDump, EcoSwitchMovesTheSampleToTheEcoAverage) {
  SimWorld world;
  ASSERT_EQ(world.run({"--menu-dump", "--eco"}), 0);
  auto expected = lines(kDefaultDump);
  expected[0] = kEcoOn;
  expected[21] =
      "Eco avg 34.24W  (gauge publishes every ~16s; needs several min in each mode)";
  expected[22] = kWouldThrottle;
  EXPECT_EQ(world.out.str(), join(expected));
}

// Lines 9 to 12 of the default dump: the brightness block.
constexpr size_t kBrightnessBlock = 8;

TEST(MenuDump, WithoutBrightnessControlNoBlockAndNoSeparator) {
  SimWorld world;
  world.machine().brightnessControl = false;
  ASSERT_EQ(world.run({"--menu-dump"}), 0);
  auto expected = lines(kDefaultDump);
  expected.erase(expected.begin() + kBrightnessBlock, expected.begin() + kBrightnessBlock + 4);
  EXPECT_EQ(world.out.str(), join(expected));
}

TEST(MenuDump, EmptyBreakEvenTitleLeavesOnlyTheScreenLine) {
  SimWorld world;
  world.machine().laptop.acAttached = false;  // on battery the break-even line is never written
  world.machine().applyLaptop();
  ASSERT_EQ(world.run({"--menu-dump"}), 0);
  const auto out = lines(world.out.str());
  ASSERT_GT(out.size(), kBrightnessBlock + 3);
  EXPECT_EQ(out[kBrightnessBlock - 1], "--") << world.out.str();
  EXPECT_EQ(out[kBrightnessBlock], "Display brightness: 75%");
  EXPECT_EQ(out[kBrightnessBlock + 1], "[Screen off]");
  EXPECT_EQ(out[kBrightnessBlock + 2], "--");
  EXPECT_EQ(out[kBrightnessBlock + 3].rfind("Live: ", 0), 0U) << out[kBrightnessBlock + 3];
}

TEST(MenuDump, HiddenLiveLineTakesItsSeparatorWithIt) {
  SimWorld world;
  world.machine().energyLibrary = false;
  ASSERT_EQ(world.run({"--menu-dump"}), 0);
  auto expected = lines(kDefaultDump);
  expected[19] = "Energy: unavailable";  // without the library nothing is the meter
  expected.erase(expected.begin() + 12, expected.begin() + 14);
  EXPECT_EQ(world.out.str(), join(expected));
}

TEST(MenuDump, CalibratedPanelAndEnabledLoginItem) {
  SimWorld world;
  world.machine().settings["panelWattSpan"] = Value(5.5);
  world.machine().loginStatus = LoginItemStatus::kEnabled;
  ASSERT_EQ(world.run({"--menu-dump"}), 0);
  auto expected = lines(kDefaultDump);
  expected[9] = "Display brightness: 75%  \u00B7  panel \u2248 4.1W here, 5.5W at full";
  // 6.7 W short with 5.5 W of panel: even the dimmest level falls short.
  expected[11] = "   Even at minimum brightness still short 2.7W";
  expected[26] = "Launch at Login               [on]";
  EXPECT_EQ(world.out.str(), join(expected));
}

TEST(MenuDump, ScreenOff) {
  SimWorld world;
  world.machine().brightness = 0.0F;
  ASSERT_EQ(world.run({"--menu-dump"}), 0);
  const auto out = lines(world.out.str());
  ASSERT_GT(out.size(), kBrightnessBlock + 2);
  EXPECT_EQ(out[kBrightnessBlock + 1], "Display brightness: off");
  EXPECT_EQ(out[kBrightnessBlock + 2], "[Screen back on]");
}

// ---- Linux, with recorded sysfs trees ----

// A scratch directory removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/ww-menu-dump-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The Linux platform on a recorded sysfs tree and an empty /proc (no
// processes), with settings and autostart under a scratch configuration
// directory and a clock that does not wait for real.
class LinuxMenuDump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(config_.path().empty());
    ASSERT_EQ(mkdir(proc_.c_str(), 0755), 0);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedXdg_ = old;
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  void TearDown() override {
    if (savedXdg_) {
      setenv("XDG_CONFIG_HOME", savedXdg_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

  std::string dump(const std::string& tree, std::vector<std::string> extra = {}) {
    auto linux_ = lnx::makeLinuxPlatform({proc_, std::string(WW_FIXTURES) + "/sysfs/" + tree});
    testing::ForwardingPlatform platform(*linux_);
    const Globals globals = startUp(platform);
    std::vector<std::string> args = {"wattwarden", "--menu-dump"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream out, err;
    CommandContext ctx{platform, globals, args, out, err};
    EXPECT_EQ(runMenuDump(ctx), 0);
    EXPECT_EQ(err.str(), "");
    return out.str();
  }

  ScratchDir config_;
  std::string proc_ = config_.path() + "/proc";
  std::optional<std::string> savedXdg_;
};

struct LinuxCase {
  const char* name;
  const char* tree;  // under tests/fixtures/sysfs
  std::vector<std::string> args;
  std::string battery;  // the lines between the first two separators
  std::string statistics;
  std::string governor;
};

class LinuxMenuDumps : public LinuxMenuDump, public ::testing::WithParamInterface<LinuxCase> {};

// Linux reports no gauge telemetry, and here no SoC energy: the sysfs trees
// have no RAPL zones and no APU sensor, and the empty /proc has no
// /proc/stat to estimate from, so there is no energy meter at all: no live
// line, the meter's line says so, and on AC no system load.
TEST_P(LinuxMenuDumps, WholeDump) {
  const LinuxCase& c = GetParam();
  const std::string out = dump(c.tree, c.args);
  const bool eco = !c.args.empty();
  EXPECT_EQ(out, std::string(eco ? "Eco Mode                      [on]\n"
                                 : "Eco Mode                      [off]\n") +
                     "Match Charger                 [off]\n"
                     "Match Charger actuator        [phases]\n"
                     "--\n" +
                     c.battery +
                     "--\n"
                     "Top CPU energy  (0.00W of CPU across all your processes)\n"
                     "Energy: unavailable\n"
                     "--\n" +
                     c.statistics + "\n" + c.governor +
                     "\n"
                     "--\n"
                     "Power History\u2026\n"
                     "Record Power History          [on]\n"
                     "Launch at Login               [off]\n"
                     "Quit (restores all apps)\n");
}

// Linux's battery refreshes its readings every few seconds.
const std::string kGaugeHint = "(battery reports every few s; needs several min in each mode)";

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxMenuDumps,
    ::testing::Values(
        // Without a battery the power tick stops at its first line: the
        // other lines keep their placeholders.
        LinuxCase{"NoBattery", "no_battery", {},
                  "Battery: unavailable\n\u2026\n\u2026\n\u2026\n--\n\u2026\n", "\u2026",
                  "Idle \u2014 nothing throttled"},
        LinuxCase{"Discharging", "discharging", {},
                  "Battery: 80%   \u00B7   Low Power Mode ON\n"
                  "Time remaining: 2h 40m (Linux estimate)\n"
                  "At current 18.9W draw: 2h 40m\n",
                  // On battery power the discharge is the load: a first sample.
                  "Normal avg 18.90W  " + kGaugeHint, "Idle \u2014 nothing throttled"},
        LinuxCase{"ChargeHold", "charge_hold", {},
                  "Battery: 80% \u2014 AC attached, not charging\n"
                  "Charger: connected (rating unavailable)\n"
                  "Not charging \u2014 held by Linux (charge limit / charge threshold)\n"
                  "System load: \u2014\n",
                  kGaugeHint, "Idle \u2014 nothing throttled"},
        LinuxCase{"WeakChargerWithEco", "weak_charger", {"--eco"},
                  "Battery: 80% \u2014 AC attached, discharging\n"
                  "Charger: 30W USB-C PD\n"
                  "Not gaining charge \u2014 load exceeds adapter supply\n"
                  // The charger's input is not measured; the battery's flow is.
                  "System load: \u2014  \u26A0\uFE0E battery supplying 10.1W \u2014 charger can't keep up\n",
                  kGaugeHint, "Would throttle: 0 processes (dry run)"}),
    [](const auto& info) { return std::string(info.param.name); });

// This machine as it is: real /proc and /sys, time still virtual. What it
// shows depends on the machine; it must name no other operating system's
// services and keep the dump's frame.
TEST_F(LinuxMenuDump, ThisMachine) {
  auto real = lnx::makeLinuxPlatform();
  testing::ForwardingPlatform platform(*real);
  const Globals globals = startUp(platform);
  const std::vector<std::string> args = {"wattwarden", "--menu-dump"};
  std::ostringstream out, err;
  CommandContext ctx{platform, globals, args, out, err};
  ASSERT_EQ(runMenuDump(ctx), 0);
  const auto v = lines(out.str());
  ASSERT_GE(v.size(), 12U) << out.str();
  EXPECT_EQ(v[2].rfind("Match Charger actuator        [", 0), 0U) << v[2];
  EXPECT_EQ(v[3], "--");
  if (!readPower(real->power())) {
    EXPECT_EQ(v[4], "Battery: unavailable");
  }
  EXPECT_EQ(v[4].rfind("Battery: ", 0), 0U);
  const bool brightness = globals.dsGet && globals.dsSet;
  EXPECT_EQ(out.str().find("Display brightness") != std::string::npos, brightness);
  EXPECT_EQ(out.str().find("macOS"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("IOReport"), std::string::npos) << out.str();
  EXPECT_EQ(v[v.size() - 5], "--");
  EXPECT_EQ(v[v.size() - 4], "Power History\u2026");
  EXPECT_EQ(v[v.size() - 3].rfind("Record Power History          [", 0), 0U) << v[v.size() - 3];
  EXPECT_EQ(v.back(), "Quit (restores all apps)");
}

}  // namespace
}  // namespace ww
