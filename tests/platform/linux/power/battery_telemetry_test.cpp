// Gauge telemetry from /sys/class/power_supply, on recorded laptops and on a
// scratch sysfs whose battery follows a simulated laptop in virtual time:
// what is measured, when a new publication comes, and the features that
// wait for one (calibration, the Eco Mode averages, Match Charger's cap, the
// live load's baseline) working from it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_context.h"
#include "app/commands.h"
#include "app/warden.h"
#include "display/calibration.h"
#include "laptop_fixture.h"
#include "platform/linux/power/power_supply_parse.h"
#include "platform/linux/power/sysfs_power_source.h"
#include "platform/sim/sim_platform.h"
#include "power/measured_load.h"
#include "power/readers.h"
#include "power/telemetry.h"
#include "startup/globals.h"
#include "sysfs_laptop.h"
#include "util/format.h"

namespace ww {
namespace {

using testing::FakeSys;
using testing::LaptopFixture;
using testing::loadLaptop;
using std::chrono::milliseconds;

LaptopFixture fixture(const std::string& name) {
  std::string error;
  auto f = loadLaptop(name, &error);
  EXPECT_TRUE(f.has_value()) << name << ": " << error;
  return f.value_or(LaptopFixture{});
}

// ---------------------------------------------------------------------------
// What each recorded laptop's telemetry says

TEST(LinuxTelemetry, RecordedLaptopsReportWhatTheyMeasure) {
  struct Case {
    const char* laptop;
    size_t sample;
    bool present;
    double battery;  // W, signed
    bool hasLoad;
    double load;     // W
  };
  const Case cases[] = {
      // power_now 15.453 W out of the battery, off the mains: the load is the discharge.
      {"energy_battery", 0, true, -15.453, true, 15.453},
      {"energy_battery", 1, true, -15.870, true, 15.870},
      // 756 mA at 12.6 V = 9.5256 W; 803 mA at 12.587 V = 10.107361 W.
      {"charge_battery", 0, true, -9.526, true, 9.526},
      {"charge_battery", 1, true, -10.107, true, 10.107},
      // BAT0 gives 27.758 W; BAT1 ("Unknown", power_now 0) gives nothing.
      {"two_batteries", 0, true, -27.758, true, 27.758},
      {"two_batteries", 1, true, -26.904, true, 26.904},
      // 5.46 W into the battery on a mains adapter that measures nothing:
      // no load.
      {"plain_ac", 0, true, 5.460, false, 0},
      {"plain_ac", 1, true, 5.412, false, 0},
      // Neither recording shows the battery's rate: no telemetry at all.
      {"ucsi_pd", 0, false, 0, false, 0},
      {"charge_limit_hold", 0, false, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.laptop) + " sample " + std::to_string(c.sample + 1));
    FakeSys sys;
    sys.apply(fixture(c.laptop), c.sample);
    lnx::SysfsPowerSource source(sys.root());
    const std::optional<Telemetry> tel = readTelemetry(source);
    ASSERT_EQ(tel.has_value(), c.present);
    if (!tel) continue;
    EXPECT_NEAR(tel->battery, c.battery, 1e-9);
    EXPECT_EQ(tel->hasLoad, c.hasLoad);
    EXPECT_NEAR(tel->systemLoad, c.load, 1e-9);
    // None of these machines measures its charger's input.
    EXPECT_FALSE(tel->hasInput);
    EXPECT_EQ(tel->adapterIn, 0);
  }
}

TEST(LinuxTelemetry, ANewPublicationOnlyWhenTheReadingMoves) {
  const LaptopFixture laptop = fixture("energy_battery");
  FakeSys sys;
  sys.apply(laptop, 0);
  lnx::SysfsPowerSource source(sys.root());
  std::optional<int64_t> seen;

  EXPECT_TRUE(isNewPublication(seen, readTelemetry(source)));
  // readPower's snapshot and readTelemetry share one count.
  EXPECT_FALSE(isNewPublication(seen, readPower(source)->tel));
  EXPECT_FALSE(isNewPublication(seen, readTelemetry(source)));

  sys.apply(laptop, 1);  // the firmware's next refresh
  EXPECT_TRUE(isNewPublication(seen, readTelemetry(source)));
  EXPECT_FALSE(isNewPublication(seen, readTelemetry(source)));

  // An attribute no publication carries changes nothing.
  sys.write("BAT0", "cycle_count", "12");
  sys.write("BAT0", "energy_full", "67000000");
  EXPECT_FALSE(isNewPublication(seen, readTelemetry(source)));

  // Plugging in is news, even before the battery's figures move.
  sys.write("AC", "online", "1");
  const auto plugged = readTelemetry(source);
  EXPECT_TRUE(isNewPublication(seen, plugged));
  EXPECT_FALSE(plugged->hasLoad);
}

// ---------------------------------------------------------------------------
// Which chargers measure their input

TEST(LinuxTelemetry, OnlyAMeasuredInputGivesTheLoadOnExternalPower) {
  struct Charger {
    const char* name;
    const char* type;
    std::vector<std::pair<const char*, const char*>> attrs;
  };
  struct Case {
    const char* what;
    std::vector<Charger> chargers;
    bool hasInput;
    double in, vin, iin, load;
  };
  // The battery takes 2 W (power_now 2 W, charging) in every case.
  const Case cases[] = {
      {"a PMIC's USB input measured as voltage and current",
       {{"axp20x-usb", "USB", {{"voltage_now", "5000000"}, {"current_now", "1500000"}}}},
       true, 7.5, 5.0, 1.5, 5.5},
      {"a charger that reports its power only",
       {{"cros-ec-charger", "Mains", {{"power_now", "45000000"}}}},
       true, 45.0, 0, 0, 43.0},
      {"a UCSI port's contract is not a measurement",
       {{"ucsi-source-psy-USBC000:001", "USB",
         {{"voltage_now", "20000000"}, {"current_now", "3250000"}, {"usb_type", "C [PD] PD_PPS"}}}},
       false, 0, 0, 0, 0},
      {"nor is a TCPM port's",
       {{"tcpm-source-psy-4-0022", "USB", {{"voltage_now", "15000000"}, {"current_now", "3000000"}}}},
       false, 0, 0, 0, 0},
      {"two measuring inputs add up; no one voltage describes them",
       {{"usb-a", "USB", {{"voltage_now", "5000000"}, {"current_now", "1000000"}}},
        {"usb-b", "USB", {{"voltage_now", "9000000"}, {"current_now", "1000000"}}}},
       true, 14.0, 0, 0, 12.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSys sys;
    for (auto [attr, text] : std::vector<std::pair<const char*, const char*>>{
             {"type", "Battery"}, {"status", "Charging"}, {"voltage_now", "12000000"},
             {"power_now", "2000000"}, {"capacity", "50"}}) {
      sys.write("BAT0", attr, text);
    }
    for (const auto& ch : c.chargers) {
      sys.write(ch.name, "type", ch.type);
      sys.write(ch.name, "online", "1");
      for (auto [attr, text] : ch.attrs) sys.write(ch.name, attr, text);
    }
    lnx::SysfsPowerSource source(sys.root());
    const std::optional<Power> p = readPower(source);
    ASSERT_TRUE(p && p->tel);
    EXPECT_NEAR(p->tel->battery, 2.0, 1e-9);
    EXPECT_EQ(p->tel->hasInput, c.hasInput);
    EXPECT_EQ(p->tel->hasLoad, c.hasInput);
    EXPECT_EQ(loadMeasured(*p), c.hasInput);
    EXPECT_NEAR(p->tel->adapterIn, c.in, 1e-9);
    EXPECT_NEAR(p->tel->vin, c.vin, 1e-9);
    EXPECT_NEAR(p->tel->iin, c.iin, 1e-9);
    EXPECT_NEAR(p->tel->systemLoad, c.load, 1e-9);
    if (c.hasInput) {
      // The snapshot's battery watts come from a whole-milliampere current.
      EXPECT_NEAR(p->systemLoadW, c.load, 0.01);
    }
  }
}

// ---------------------------------------------------------------------------
// The laptop in virtual time

// The battery's firmware: every refresh it reports the simulated laptop's
// power as it is then, through power_now (the recorded batteries report
// energy), out of the battery off the mains and into or out of it on the
// charger, and the energy left after the interval at that power.
struct BatteryFirmware {
  std::string battery;
  double energyWh = 50.0;

  void refresh(FakeSys& sys, sim::Machine& m, double intervalSeconds) {
    const double load = m.laptopLoadWatts();
    const double flow = (m.laptop.acAttached ? m.laptop.chargerWatts : 0.0) - load;
    energyWh += flow * intervalSeconds / 3600.0;
    sys.write(battery, "power_now", std::to_string(std::llround(std::fabs(flow) * 1e6)));
    sys.write(battery, "energy_now", std::to_string(std::llround(energyWh * 1e6)));
    sys.write(battery, "status", flow > 0.05 ? "Charging" : "Discharging");
  }
};

// A simulated laptop (its processes, display and energy counters) whose
// battery is a recorded one, laid out in a scratch sysfs, with the
// controller on top.
struct Laptop {
  explicit Laptop(const std::string& recorded, const std::string& battery = "BAT0")
      : sim(machine()), platform(sim, layOut(sys, recorded)), g(startUp(platform)), w(platform, g),
        firmware{battery} {
    platform.firmwareClock().firmware = [this](FakeSys& s, sim::Machine& m, int) {
      firmware.refresh(s, m, 5.0);
    };
    refreshNow();
  }
  // The firmware's refresh outside its rhythm, after the test changed the machine.
  void refreshNow() { firmware.refresh(sys, sim.machine(), 0.0); }

  static sim::Machine machine() {
    sim::Machine m = sim::defaultMachine();
    m.laptop.acAttached = false;
    return m;
  }
  static FakeSys& layOut(FakeSys& sys, const std::string& recorded) {
    sys.apply(fixture(recorded), 0);
    return sys;
  }

  // The application's timers over `seconds` of virtual time: the fast tick
  // every 0.1 s, the power and governor ticks every second.
  void run(int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      platform.clock().sleepFor(milliseconds(100));
      w.fastTick();
      if (++ticks % 10 == 0) {
        w.updatePower();
        w.updateThrottling();
      }
    }
  }

  sim::Machine& m() { return sim.machine(); }

  FakeSys sys;
  sim::SimPlatform sim;
  testing::SysfsLaptopPlatform platform;
  Globals g;
  Warden w;
  BatteryFirmware firmware;
  long ticks = 0;
};

TEST(LinuxTelemetryFeatures, CalibrationOnBatteryPowerFitsThePanel) {
  Laptop laptop("energy_battery");
  // The simulated panel draws 5.5 W from brightness 0 to 1.
  const CalibrationResult r =
      runCalibration(laptop.platform, laptop.g, kCalibrationLevels);
  ASSERT_FALSE(r.interrupted);
  EXPECT_EQ(r.points.size(), kCalibrationLevels.size());
  ASSERT_TRUE(r.span.has_value());
  EXPECT_NEAR(*r.span, laptop.m().laptop.panelSpanWatts, 0.3);
}

TEST(LinuxTelemetryFeatures, CalibrationOnAnUnmeasuringChargerSaysSoAndLeavesTheScreenAlone) {
  Laptop laptop("plain_ac");
  laptop.m().laptop.acAttached = true;
  laptop.m().laptop.chargerWatts = 65;
  laptop.refreshNow();
  laptop.m().brightness = 0.7F;
  const CalibrationResult r = runCalibration(laptop.platform, laptop.g, kCalibrationLevels);
  EXPECT_TRUE(r.loadUnmeasured);
  EXPECT_FALSE(r.span.has_value());
  EXPECT_EQ(laptop.m().brightness, 0.7F);

  const std::vector<std::string> args = {"wattwarden", "--calibrate"};
  std::ostringstream out;
  std::ostringstream err;
  CommandContext ctx{laptop.platform, laptop.g, args, out, err};
  EXPECT_EQ(runCalibrateCommand(ctx), 1);
  EXPECT_EQ(out.str(),
            "the system load is not measured on this charger: unplug it and calibrate on "
            "battery power\n");
  EXPECT_EQ(laptop.m().brightness, 0.7F);
}

TEST(LinuxTelemetryFeatures, EcoModeAveragesCollectOnBatteryPower) {
  Laptop laptop("energy_battery");
  laptop.w.updatePower();
  laptop.run(60);
  laptop.w.eco = true;
  laptop.w.updateThrottling();
  laptop.run(60);
  // A refresh every 5 s: about a dozen samples in each minute.
  EXPECT_GE(laptop.w.stats.normalSamples.size(), 10u);
  EXPECT_GE(laptop.w.stats.ecoSamples.size(), 10u);
  // Eco Mode slows the background applications, so the discharge falls.
  EXPECT_LT(laptop.w.stats.ecoSamples.back(), laptop.w.stats.normalSamples.back());
  EXPECT_NE(laptop.w.statsItem.title.find("\xE2\x86\x92"), std::string::npos)
      << laptop.w.statsItem.title;
}

TEST(LinuxTelemetryFeatures, TheLiveLoadTakesAMeasuredBaselineOnlyWhereTheLoadIsMeasured) {
  Laptop onBattery("energy_battery");
  onBattery.w.updatePower();
  onBattery.run(30);
  ASSERT_TRUE(onBattery.w.live.nonSoCBaseline.has_value());
  EXPECT_EQ(onBattery.w.liveItem.title.rfind("Live: ~", 0), std::string::npos)
      << onBattery.w.liveItem.title;

  Laptop charging("plain_ac");
  charging.m().laptop.acAttached = true;
  charging.m().laptop.chargerWatts = 65;
  charging.refreshNow();
  charging.w.updatePower();
  charging.run(30);
  EXPECT_FALSE(charging.w.live.nonSoCBaseline.has_value());
  EXPECT_EQ(charging.w.liveItem.title.rfind("Live: ~", 0), 0u) << charging.w.liveItem.title;
}

TEST(LinuxTelemetryFeatures, MatchChargersCapAdaptsWhileTheBatteryDrainsOnAWeakCharger) {
  // The recorded UCSI laptop on its 75 W PD contract; the recording shows
  // no battery figures, so the battery here gets a voltage and follows the
  // simulated laptop, which the charger cannot carry.
  Laptop laptop("ucsi_pd", "BAT1");
  laptop.sys.write("BAT1", "voltage_now", "15400000");
  laptop.sys.write("BAT1", "energy_now", "50000000");
  laptop.m().laptop.acAttached = true;
  laptop.m().laptop.chargerWatts = laptop.m().laptopLoadWatts() - 6.0;
  laptop.refreshNow();
  laptop.w.matchCharger = true;
  laptop.w.updatePower();
  ASSERT_TRUE(laptop.w.lastPower && laptop.w.lastPower->adapter);
  EXPECT_EQ(laptop.w.lastPower->adapter->ratedW, 75);
  // The first reading is a publication: the cap takes its first step.
  ASSERT_TRUE(laptop.w.dutyState.effectiveCap.has_value());
  const double first = *laptop.w.dutyState.effectiveCap;

  // Each refresh that still shows the battery draining lowers it again.
  laptop.run(20);
  EXPECT_LT(*laptop.w.dutyState.effectiveCap, first);
}

// ---------------------------------------------------------------------------
// What the user reads

TEST(LinuxTelemetryTexts, TheMenuShowsALoadWhereOneIsMeasuredAndADashWhereNot) {
  {
    Laptop laptop("energy_battery");
    laptop.w.updatePower();
    laptop.run(1);
    EXPECT_EQ(laptop.w.battItem.title, "Battery: 68%");
    EXPECT_EQ(laptop.w.statsItem.title,
              "Normal avg " + format("%.2f", laptop.w.stats.normalSamples.front()) +
                  "W  (battery reports every few s; needs several min in each mode)");
  }
  {
    Laptop laptop("plain_ac");
    laptop.m().laptop.acAttached = true;
    laptop.m().laptop.chargerWatts = laptop.m().laptopLoadWatts() + 5.46;
    laptop.refreshNow();
    laptop.w.updatePower();
    EXPECT_EQ(laptop.w.drawItem.title, "System load: \xE2\x80\x94  \xC2\xB7  into battery +5.5W");
    EXPECT_EQ(laptop.w.adapterItem.title, "Charger: connected (rating unavailable)");
    EXPECT_TRUE(laptop.w.stats.normalSamples.empty());
    EXPECT_EQ(laptop.w.statsItem.title,
              "(battery reports every few s; needs several min in each mode)");
  }
}

// --power on a recorded laptop as recorded (sample 1 or 2), through the
// Linux texts.
std::string powerReport(const std::string& recorded, size_t sample) {
  FakeSys sys;
  sys.apply(fixture(recorded), sample);
  sim::SimPlatform sim(sim::defaultMachine());
  testing::SysfsLaptopPlatform platform(sim, sys);
  const Globals g = startUp(platform);
  const std::vector<std::string> args = {"wattwarden", "--power"};
  std::ostringstream out;
  std::ostringstream err;
  CommandContext ctx{platform, g, args, out, err};
  EXPECT_EQ(runPowerReport(ctx), 0);
  return out.str();
}

TEST(LinuxTelemetryTexts, ThePowerReportOfEachRecordedLaptop) {
  struct Case {
    const char* laptop;
    size_t sample;
    const char* expected;
  };
  const Case cases[] = {
      // 15.453 W / 11.558 V = 1337 mA; 46.41 Wh / 11.558 V = 4015 mAh;
      // 46.41 Wh at 15.453 W is 180 min, as is 4015 mAh at 1337 mA.
      {"energy_battery", 0,
       "battery 68%  15.45 W\n"
       "  Linux estimate : 3h 00m\n"
       "  at current draw: 3h 00m\n"
       "  system load    : 15.5 W  (adapter - battery)\n"
       "  battery flow   : -15.5 W  (discharging)\n"
       "  energy         : energy counters\n"
       "  raw: 4015 mAh @ 1337 mA\n"},
      // 15.87 W / 11.541 V = 1375 mA; 46.37 Wh / 11.541 V = 4018 mAh, which
      // lasts 175 min at 1375 mA; 46.37 Wh at 15.87 W is 175.3 min.
      {"energy_battery", 1,
       "battery 68%  15.87 W\n"
       "  Linux estimate : 2h 55m\n"
       "  at current draw: 2h 55m\n"
       "  system load    : 15.9 W  (adapter - battery)\n"
       "  battery flow   : -15.9 W  (discharging)\n"
       "  energy         : energy counters\n"
       "  raw: 4018 mAh @ 1375 mA\n"},
      // 12.6 V x 0.756 A; 4723 mAh at 756 mA is 374.8 min.
      {"charge_battery", 0,
       "battery 98%  9.53 W\n"
       "  Linux estimate : 6h 15m\n"
       "  at current draw: 6h 14m\n"
       "  system load    : 9.5 W  (adapter - battery)\n"
       "  battery flow   : -9.5 W  (discharging)\n"
       "  energy         : energy counters\n"
       "  raw: 4723 mAh @ 756 mA\n"},
      // BAT0's 27.758 W at its 10.459 V: 2654 mA; BAT1 adds no flow and no
      // charge; 2.42 Wh / 10.459 V = 231 mAh, 5.2 min at 2654 mA; the two
      // hold 2.42 of 56.24 Wh together: 4 %.
      {"two_batteries", 0,
       "battery 4%  27.76 W\n"
       "  Linux estimate : 5m\n"
       "  at current draw: 5m\n"
       "  system load    : 27.8 W  (adapter - battery)\n"
       "  battery flow   : -27.8 W  (discharging)\n"
       "  energy         : energy counters\n"
       "  raw: 231 mAh @ 2654 mA\n"},
      // 5.46 W into the battery at 11.4 V: 479 mA; (40.401 - 32.296) Wh at
      // 5.46 W is 89.1 min to full. A plain mains adapter states no rating
      // and measures no input.
      {"plain_ac", 0,
       "battery 79%  charging\n"
       "  state          : charging\n"
       "  full in        : 1h 29m\n"
       "  system load    : not measured (the charger's input is not reported)\n"
       "  battery flow   : +5.5 W  (charging)\n"
       "  energy         : energy counters\n"
       "  raw: 2833 mAh @ 479 mA\n"},
      // The recordings of these two show no battery voltage.
      {"ucsi_pd", 0, "battery unavailable\n"},
      {"charge_limit_hold", 0, "battery unavailable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.laptop) + " sample " + std::to_string(c.sample + 1));
    EXPECT_EQ(powerReport(c.laptop, c.sample), c.expected);
  }
}

// The menu's power lines after one power tick on a recorded laptop as
// recorded.
struct MenuLines {
  std::string battery, time, charger, draw;
  bool chargerHidden = false;
};

MenuLines menuLines(const std::string& recorded, size_t sample) {
  FakeSys sys;
  sys.apply(fixture(recorded), sample);
  sim::SimPlatform sim(sim::defaultMachine());
  testing::SysfsLaptopPlatform platform(sim, sys);
  const Globals g = startUp(platform);
  Warden w(platform, g);
  w.updatePower();
  return {w.battItem.title, w.timeItem.title, w.adapterItem.title, w.drawItem.title,
          w.adapterItem.hidden};
}

TEST(LinuxTelemetryTexts, TheMenusPowerLinesOfEachRecordedLaptop) {
  const std::string dash = "\xE2\x80\x94";
  struct Case {
    const char* laptop;
    size_t sample;
    MenuLines expected;
  };
  // Figures as in the power report above.
  const Case cases[] = {
      {"energy_battery", 0,
       {"Battery: 68%", "Time remaining: 3h 00m (Linux estimate)", "\xE2\x80\xA6",
        "At current 15.5W draw: 3h 00m", true}},
      {"energy_battery", 1,
       {"Battery: 68%", "Time remaining: 2h 55m (Linux estimate)", "\xE2\x80\xA6",
        "At current 15.9W draw: 2h 55m", true}},
      {"charge_battery", 0,
       {"Battery: 98%", "Time remaining: 6h 15m (Linux estimate)", "\xE2\x80\xA6",
        "At current 9.5W draw: 6h 14m", true}},
      {"two_batteries", 0,
       {"Battery: 4%", "Time remaining: 5m (Linux estimate)", "\xE2\x80\xA6",
        "At current 27.8W draw: 5m", true}},
      // On the mains adapter, charging: the load is not measured, the flow is.
      {"plain_ac", 0,
       {"Battery: 79% " + dash + " charging", "Full in: 1h 29m",
        "Charger: connected (rating unavailable)",
        "System load: " + dash + "  \xC2\xB7  into battery +5.5W", false}},
      // No battery voltage in these recordings: no reading, placeholders stay.
      {"ucsi_pd", 0,
       {"Battery: unavailable", "\xE2\x80\xA6", "\xE2\x80\xA6", "\xE2\x80\xA6", false}},
      {"charge_limit_hold", 0,
       {"Battery: unavailable", "\xE2\x80\xA6", "\xE2\x80\xA6", "\xE2\x80\xA6", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.laptop) + " sample " + std::to_string(c.sample + 1));
    const MenuLines m = menuLines(c.laptop, c.sample);
    EXPECT_EQ(m.battery, c.expected.battery);
    EXPECT_EQ(m.time, c.expected.time);
    EXPECT_EQ(m.charger, c.expected.charger);
    EXPECT_EQ(m.draw, c.expected.draw);
    EXPECT_EQ(m.chargerHidden, c.expected.chargerHidden);
  }
}

std::string liveTable(const std::string& recorded, bool plugged) {
  Laptop laptop(recorded);
  laptop.m().laptop.acAttached = plugged;
  laptop.m().laptop.chargerWatts = plugged ? 65.0 : 0.0;
  laptop.refreshNow();
  const std::vector<std::string> args = {"wattwarden", "--live"};
  std::ostringstream out;
  std::ostringstream err;
  CommandContext ctx{laptop.platform, laptop.g, args, out, err};
  EXPECT_EQ(runLiveTable(ctx), 0);
  return out.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LinuxTelemetryTexts, TheLiveTableFollowsTheBatterysRefreshes) {
  // The meter's line and the header, then the line of second t at t + 1.
  const auto onBattery = lines(liveTable("energy_battery", false));
  ASSERT_EQ(onBattery.size(), 22u);
  EXPECT_EQ(onBattery[0], "energy: energy counters");
  EXPECT_EQ(onBattery[1], "  t     CPU      GPU    gauge(load)  gauge age");
  // The first reading is a publication; then one every 5 s.
  for (int t : {1, 5, 10, 15, 20}) {
    EXPECT_NE(onBattery[t + 1].find("   0s ago"), std::string::npos) << onBattery[t + 1];
  }
  EXPECT_NE(onBattery[5].find("   3s ago"), std::string::npos) << onBattery[5];
  // The gauge column holds the discharge, never the placeholder.
  for (size_t i = 2; i < onBattery.size(); ++i) {
    EXPECT_EQ(onBattery[i].find("n/a"), std::string::npos) << onBattery[i];
  }

  const auto plugged = lines(liveTable("plain_ac", true));
  ASSERT_EQ(plugged.size(), 22u);
  EXPECT_NE(plugged[2].find("       n/a      "), std::string::npos) << plugged[2];
}

}  // namespace
}  // namespace ww
