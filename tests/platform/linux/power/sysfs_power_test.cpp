// The power-supply class as typed readings, on recorded sysfs trees.
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/power/power_supply_parse.h"
#include "platform/linux/power/sysfs_power_source.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(WW_FIXTURES) + "/sysfs/" + name; }

using Milli = std::optional<int64_t>;
constexpr auto none = std::nullopt;

// ---------------------------------------------------------------------------
// Attribute text

TEST(SysfsReading, IntegersAreStrictAndEverythingElseStaysText) {
  struct Case {
    std::optional<std::string_view> text;
    Reading::Kind kind;
    int64_t number;
  };
  const Case cases[] = {
      {std::nullopt, Reading::Kind::Missing, 0},
      {"12600000\n", Reading::Kind::Number, 12600000},
      {"-1500000\n", Reading::Kind::Number, -1500000},
      {"0", Reading::Kind::Number, 0},
      {"9223372036854775807\n", Reading::Kind::Number, INT64_MAX},
      {"-9223372036854775808\n", Reading::Kind::Number, INT64_MIN},
      {"9223372036854775808\n", Reading::Kind::Text, 0},
      {"99999999999999999999999\n", Reading::Kind::Text, 0},
      {"", Reading::Kind::Text, 0},
      {"\n", Reading::Kind::Text, 0},
      {"-", Reading::Kind::Text, 0},
      {"+5", Reading::Kind::Text, 0},
      {"12x", Reading::Kind::Text, 0},
      {"1 2", Reading::Kind::Text, 0},
      {"0x10", Reading::Kind::Text, 0},
      {"1.5", Reading::Kind::Text, 0},
      {"N/A\n", Reading::Kind::Text, 0},
      {std::string_view("1\0" "2", 3), Reading::Kind::Text, 0},
  };
  for (const auto& c : cases) {
    const Reading r = parseReading(c.text);
    const std::string label = c.text ? std::string(*c.text) : "<missing>";
    EXPECT_EQ(r.kind, c.kind) << label;
    if (c.kind == Reading::Kind::Number) {
      EXPECT_EQ(r.number, c.number) << label;
    }
  }
  EXPECT_EQ(parseReading("  N/A \n").text, "N/A");
}

TEST(SysfsReading, MicroUnitsRoundToTheNearestMilliUnit) {
  const std::pair<int64_t, int64_t> cases[] = {
      {12600000, 12600}, {1499, 1},   {1500, 2},           {-1500, -2},
      {-1499, -1},       {499, 0},    {INT64_MAX, 9223372036854776}, {INT64_MIN, -9223372036854776},
  };
  for (auto [micro, milli] : cases) {
    EXPECT_EQ(microToMilli(parseReading(std::to_string(micro))).number, milli) << micro;
  }
  EXPECT_EQ(microToMilli(parseReading("abc")).text, "abc");
  EXPECT_EQ(microToMilli(parseReading(std::nullopt)).kind, Reading::Kind::Missing);
}

TEST(SysfsReading, SelectedChoiceIsTheBracketedEntry) {
  EXPECT_EQ(selectedChoice("C [PD] PD_PPS\n"), "PD");
  EXPECT_EQ(selectedChoice("[auto] inhibit-charge force-discharge"), "auto");
  EXPECT_EQ(selectedChoice("C PD PD_PPS"), std::nullopt);
  EXPECT_EQ(selectedChoice("C [PD"), std::nullopt);
  EXPECT_EQ(selectedChoice(""), std::nullopt);
}

TEST(SysfsFlowDirection, StatusFirstThenTheSignThenTheCharger) {
  struct Case {
    std::string_view status;
    std::optional<int64_t> raw;
    bool onExternal;
    int direction;
  };
  const Case cases[] = {
      {"Charging", 2000000, true, 1},
      {"Charging", -2000000, true, 1},  // the status wins over a driver's sign
      {"Discharging", 1500000, false, -1},
      {"Discharging", 800000, true, -1},  // a charger too weak for the load
      {"Not charging", 300000, true, 0},  // held: a residual reading is no flow
      {"Full", 50000, true, 0},
      {"Not charging", -300000, true, -1},  // a signed driver says it drains
      {"Full", 400000, false, -1},         // nothing else can feed the machine
      {"Unknown", 1000000, false, -1},
      {"Unknown", 1000000, true, 0},
      {"", std::nullopt, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flowDirection(c.status, c.raw, c.onExternal), c.direction)
        << c.status << " raw " << c.raw.value_or(0) << " external " << c.onExternal;
  }
}

// ---------------------------------------------------------------------------
// The battery

struct BatteryCase {
  const char* fixture;
  Milli millivolts;
  Milli milliamperes;
  Milli milliampereHours;
  int64_t hold;
};

TEST(SysfsBattery, ReadingOfEachRecordedMachine) {
  const BatteryCase cases[] = {
      {"discharging", 12600, -1500, 4000, 0},
      {"charging", 12750, 2000, 2500, 0},
      // The charger is online and the battery still drains.
      {"weak_charger", 12600, -800, 3976, 0},
      // Held at the end threshold; power_now 0 gives no current.
      {"charge_hold", 12870, 0, 3513, kHoldEndThreshold},
      // 9.44 W at 11.8 V is 800 mA; 37.76 Wh at 11.8 V is 3200 mAh.
      {"energy_driver", 11800, -800, 3200, 0},
      {"charging_to_threshold", 12500, 2000, 1600, 0},
      // current_now (-1250) before current_avg (-1100).
      {"gauge_estimates", 7600, -1250, 2750, 0},
      // BAT0 idle at 12 V, BAT1 gives 11.4 W: 950 mA at BAT0's voltage;
      // 1667 + 1000 mAh.
      {"two_batteries", 12000, -950, 2667, 0},
      // current_now is no number: current_avg stands in.
      {"hostile_text", none, -1200, none, 0},
      {"hostile_empty", none, none, none, 0},
      // 2^63-1 µW over 2^63-1 µV is 1 A; no product overflows.
      {"hostile_huge", int64_t{9223372036854776}, -1000, -1000, 0},
      {"hostile_truncated", 1, none, 40, 0},
      {"hostile_missing", none, none, none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::optional<BatteryReading> battery = SysfsPowerSource(fixture(c.fixture)).readBattery();
    ASSERT_TRUE(battery.has_value());
    EXPECT_EQ(battery->millivolts, c.millivolts);
    EXPECT_EQ(battery->milliamperes, c.milliamperes);
    EXPECT_EQ(battery->remainingMilliampereHours, c.milliampereHours);
    EXPECT_EQ(battery->holdCode, c.hold);
    // The telemetry the readings support has tests of its own
    // (linux_battery_telemetry_test.cpp).
  }
}

TEST(SysfsBattery, TemperatureOfTheWarmestBatteryWhereTheDriverGivesOne) {
  auto battery = [](std::string name, std::optional<std::string> temp) {
    Supply b;
    b.name = std::move(name);
    b.attrs = {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"voltage_now", "12000000\n"}};
    if (temp) b.attrs["temp"] = *temp + "\n";
    return b;
  };
  struct Case {
    std::vector<Supply> supplies;
    std::optional<double> celsius;
  };
  const Case cases[] = {
      {{battery("BAT0", "312")}, 31.2},
      {{battery("BAT0", "-45")}, -4.5},
      {{battery("BAT0", std::nullopt)}, std::nullopt},
      {{battery("BAT0", "warm")}, std::nullopt},
      {{battery("BAT0", "298"), battery("BAT1", "334")}, 33.4},
      {{battery("BAT0", std::nullopt), battery("BAT1", "301")}, 30.1},
  };
  for (const auto& c : cases) {
    PowerSupplySnapshot snap;
    snap.supplies = c.supplies;
    const std::optional<BatteryReading> r = batteryReading(snap);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->temperatureCelsius.has_value(), c.celsius.has_value());
    if (c.celsius && r->temperatureCelsius) {
      EXPECT_DOUBLE_EQ(*r->temperatureCelsius, *c.celsius);
    }
  }
}

TEST(SysfsBattery, NoneWithoutAPresentSystemBattery) {
  // no_battery has a mouse's battery (scope Device) and mains power only.
  for (const std::string& root : {fixture("no_battery"), fixture("does_not_exist")}) {
    SCOPED_TRACE(root);
    const PowerReadings r = SysfsPowerSource(root).read();
    EXPECT_EQ(r.battery, std::nullopt);
    EXPECT_EQ(r.summary, std::nullopt);
  }
}

TEST(SysfsBattery, HoldReasonNamesWhatKeepsTheBatteryFromCharging) {
  auto battery = [](std::string status, std::string capacity) {
    Supply b;
    b.name = "BAT0";
    b.attrs = {{"type", "Battery\n"},
               {"status", status + "\n"},
               {"capacity", capacity + "\n"},
               {"charge_control_start_threshold", "75\n"},
               {"charge_control_end_threshold", "80\n"}};
    return b;
  };
  EXPECT_EQ(holdReason(battery("Not charging", "80"), true), kHoldEndThreshold);
  EXPECT_EQ(holdReason(battery("Not charging", "78"), true), kHoldStartThreshold);
  EXPECT_EQ(holdReason(battery("Not charging", "60"), true), kHoldUnexplained);
  EXPECT_EQ(holdReason(battery("Not charging", "80"), false), 0);  // off AC nothing holds it
  EXPECT_EQ(holdReason(battery("Charging", "60"), true), 0);
  EXPECT_EQ(holdReason(battery("Full", "100"), true), 0);

  // A start threshold of 0 is none (thinkpad_acpi's default): below the end
  // threshold nothing the kernel shows explains the hold.
  Supply noStart = battery("Not charging", "78");
  noStart.attrs["charge_control_start_threshold"] = "0\n";
  EXPECT_EQ(holdReason(noStart, true), kHoldUnexplained);

  Supply inhibited = battery("Not charging", "50");
  inhibited.attrs["charge_behaviour"] = "auto [inhibit-charge] force-discharge\n";
  EXPECT_EQ(holdReason(inhibited, true), kHoldInhibited);

  Supply bare;
  bare.attrs = {{"type", "Battery\n"}, {"status", "Not charging\n"}};
  EXPECT_EQ(holdReason(bare, true), kHoldUnexplained);
}

// ---------------------------------------------------------------------------
// The power-source summary

PowerSourceSummary summary(Milli capacity, bool charging, int64_t toEmpty, int64_t toFull, bool lpm,
                           bool onExternal) {
  PowerSourceSummary d;
  d.capacity = capacity;
  d.maxCapacity = 100;
  d.charging = charging;
  d.minutesToEmpty = toEmpty;
  d.minutesToFull = toFull;
  d.lowPowerMode = lpm;
  d.onExternalPower = onExternal;
  return d;
}

constexpr bool kAc = true;
constexpr bool kOnBattery = false;

TEST(SysfsSummary, OneForTheSystemBatteriesWithTheSystemsEstimates) {
  struct Case {
    const char* fixture;
    PowerSourceSummary expected;
  };
  const Case cases[] = {
      // 4000 mAh at 1500 mA: 160 minutes. The mouse's battery does not count.
      {"discharging", summary(80, false, 160, -1, true, kOnBattery)},
      // (4970 - 2500) mAh at 2000 mA: 74.1 minutes.
      {"charging", summary(50, true, -1, 74, false, kAc)},
      // 3976 mAh at 800 mA: 298.2 minutes, on AC.
      {"weak_charger", summary(80, false, 298, -1, false, kAc)},
      {"charge_hold", summary(80, false, -1, -1, false, kAc)},
      // 37.76 Wh at 9.44 W: 4 hours.
      {"energy_driver", summary(70, false, 240, -1, false, kOnBattery)},
      // Charging stops at 90 % of 50 Wh: 25 Wh to go at 25 W.
      {"charging_to_threshold", summary(40, true, -1, 60, false, kAc)},
      // The gauge's own 7800 s, not 2750 mAh / 1250 mA = 132 minutes.
      {"gauge_estimates", summary(62, false, 130, -1, false, kOnBattery)},
      // One source: the idle BAT0's 20 Wh and the discharging BAT1's 11.4 Wh
      // of 23.48 + 23 Wh are 67 %, and 31.4 Wh at BAT1's 11.4 W last 165
      // minutes (BAT0 alone would say 85 % and give no estimate).
      {"two_batteries", summary(67, false, 165, -1, false, kOnBattery)},
      // A capacity that is no number ("full", "", 20 digits) is none.
      {"hostile_text", summary(none, false, -1, -1, false, kOnBattery)},
      {"hostile_empty", summary(none, false, -1, -1, false, kOnBattery)},
      // An estimate beyond 48 hours is none; energy_now is negative.
      {"hostile_huge", summary(none, false, -1, -1, false, kAc)},
      {"hostile_truncated", summary(8, false, -1, -1, false, kOnBattery)},
      {"hostile_missing", summary(none, false, -1, -1, false, kOnBattery)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(SysfsPowerSource(fixture(c.fixture)).read().summary, c.expected);
  }
}

TEST(SysfsSummary, PercentFromChargeOrEnergyWhenCapacityIsMissing) {
  PowerSupplySnapshot snap;
  Supply b;
  b.name = "BAT0";
  b.attrs = {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"energy_now", "29000000\n"},
             {"energy_full", "100000000\n"}};
  snap.supplies.push_back(b);
  const std::optional<PowerSourceSummary> summary = powerSourceSummary(snap);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->capacity, 29);
}

TEST(SysfsSummary, EstimatesNeedARateAndStayWithinTwoDays) {
  auto toEmpty = [](std::map<std::string, std::string, std::less<>> attrs) {
    PowerSupplySnapshot snap;
    Supply b;
    b.name = "BAT0";
    b.attrs = std::move(attrs);
    b.attrs["type"] = "Battery\n";
    b.attrs["status"] = "Discharging\n";
    snap.supplies.push_back(b);
    return powerSourceSummary(snap)->minutesToEmpty;
  };
  EXPECT_EQ(toEmpty({{"charge_now", "4000000"}, {"current_now", "0"}}), -1);
  EXPECT_EQ(toEmpty({{"charge_now", "4000000"}}), -1);
  // 48 hours exactly is still an estimate; a minute more is not.
  EXPECT_EQ(toEmpty({{"charge_now", "4800000"}, {"current_now", "100000"}}), 2880);
  EXPECT_EQ(toEmpty({{"charge_now", "4801700"}, {"current_now", "100000"}}), -1);
  EXPECT_EQ(toEmpty({{"time_to_empty_now", "0"}, {"charge_now", "3000000"}, {"current_now", "1500000"}}),
            120);
  // Charge over power: voltage_now converts (3 Ah × 12 V = 36 Wh at 18 W).
  EXPECT_EQ(toEmpty({{"charge_now", "3000000"}, {"power_now", "18000000"}, {"voltage_now", "12000000"}}),
            120);
  EXPECT_EQ(toEmpty({{"energy_now", "36000000"}, {"current_now", "1500000"}, {"voltage_now", "12000000"}}),
            120);
}

// ---------------------------------------------------------------------------
// The charger

TEST(SysfsAdapter, RatingOnlyWhereAUsbPowerDeliverySourceStatesOne) {
  struct Case {
    const char* fixture;
    std::optional<ChargerReading> expected;
  };
  const ChargerReading ac{none, "AC"};
  const Case cases[] = {
      {"discharging", none},
      // A mains adapter states no rating.
      {"charging", ac},
      {"no_battery", ac},
      // 20 V × 1.5 A; the offline second port is not looked at.
      {"weak_charger", ChargerReading{30, "USB-C PD"}},
      {"hostile_text", none},  // online "yes" is not a number
      {"hostile_empty", none},
      {"hostile_huge", ChargerReading{none, "USB-C PD"}},
      {"hostile_truncated", none},  // "Mai" is no supply type
      {"hostile_missing", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(SysfsPowerSource(fixture(c.fixture)).read().charger, c.expected);
  }
}

TEST(SysfsAdapter, WattsRoundedAndTheBestRatedSourceWins) {
  auto source = [](std::string name, std::string online, std::string usbType, std::string uv,
                   std::string ua) {
    Supply s;
    s.name = std::move(name);
    s.attrs = {{"type", "USB\n"},          {"online", online + "\n"},   {"usb_type", usbType + "\n"},
               {"voltage_max", uv + "\n"}, {"current_max", ua + "\n"}};
    return s;
  };
  PowerSupplySnapshot snap;
  // 9 V × 2.22 A = 19.98 W.
  snap.supplies = {source("tcpm-source-psy-0", "1", "C [PD] PD_PPS", "9000000", "2220000")};
  EXPECT_EQ(chargerReading(snap), (ChargerReading{20, "USB-C PD"}));

  // Plain Type-C current on a UCSI port is still a stated rating.
  snap.supplies = {source("ucsi-source-psy-USBC000:001", "1", "[C] PD PD_PPS", "5000000", "3000000"),
                   source("ucsi-source-psy-USBC000:002", "1", "C [PD] PD_PPS", "20000000", "3250000")};
  EXPECT_EQ(chargerReading(snap), (ChargerReading{65, "USB-C PD"}));

  // A USB port that is not power delivery states nothing.
  snap.supplies = {source("usb-charger", "1", "[SDP] DCP CDP", "5000000", "500000")};
  EXPECT_EQ(chargerReading(snap), (ChargerReading{none, "usb-charger"}));
}

// ---------------------------------------------------------------------------
// Reading the tree

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(SysfsPowerSource, EveryRecordedTreeReadsWithoutLeavingADescriptorOpen) {
  const size_t before = openDescriptors();
  for (const auto& entry : fs::directory_iterator(fixture(""))) {
    SysfsPowerSource source(entry.path().string());
    for (int i = 0; i < 3; ++i) {
      (void)source.read();
      (void)source.readBattery();
    }
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(SysfsPowerSource, EachCallSeesTheTreeAsItIsNow) {
  const fs::path root = fs::path(testing::TempDir()) / ("ww-sysfs-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::copy(fixture("discharging"), root, fs::copy_options::recursive);
  SysfsPowerSource source(root.string());
  auto write = [&](const char* rel, const char* text) { std::ofstream(root / rel) << text; };

  const PowerReadings before = source.read();
  ASSERT_TRUE(before.battery.has_value());
  write("class/power_supply/BAT0/current_now", "2100000\n");
  write("class/power_supply/AC/online", "1\n");
  write("class/power_supply/BAT0/status", "Charging\n");
  // A reading keeps what the tree said when it was taken; the next one sees the change.
  EXPECT_EQ(before.battery->milliamperes, -1500);
  EXPECT_FALSE(before.summary->onExternalPower);
  EXPECT_EQ(before.charger, std::nullopt);
  const PowerReadings after = source.read();
  EXPECT_EQ(after.battery->milliamperes, 2100);
  EXPECT_TRUE(after.summary->onExternalPower);
  EXPECT_EQ(after.charger, (ChargerReading{none, "AC"}));
  EXPECT_EQ(source.readBattery()->milliamperes, 2100);

  fs::remove_all(root / "class/power_supply/BAT0");
  EXPECT_EQ(source.read().battery, std::nullopt);
  fs::remove_all(root);
}

}  // namespace
}  // namespace ww::lnx
