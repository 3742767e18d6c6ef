// The power-supply class as the power readers see it, on recorded sysfs trees.
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/power_supply_parse.h"
#include "platform/linux/sysfs_power_source.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return std::string(WW_FIXTURES) + "/sysfs/" + name; }

using Opt = std::optional<Value>;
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
// The battery service

struct BatteryCase {
  const char* fixture;
  Opt voltage;
  Opt instant;
  Opt average;
  Opt capacity;
  int64_t hold;
};

TEST(SysfsBattery, PropertiesOfEachRecordedMachine) {
  const BatteryCase cases[] = {
      {"discharging", Value(12600), Value(-1500), none, Value(4000), 0},
      {"charging", Value(12750), Value(2000), none, Value(2500), 0},
      // The charger is online and the battery still drains.
      {"weak_charger", Value(12600), Value(-800), none, Value(3976), 0},
      // Held at the end threshold; power_now 0 gives no current.
      {"charge_hold", Value(12870), Value(0), none, Value(3513), kHoldEndThreshold},
      // 9.44 W at 11.8 V is 800 mA; 37.76 Wh at 11.8 V is 3200 mAh.
      {"energy_driver", Value(11800), Value(-800), none, Value(3200), 0},
      {"charging_to_threshold", Value(12500), Value(2000), none, Value(1600), 0},
      {"gauge_estimates", Value(7600), Value(-1250), Value(-1100), Value(2750), 0},
      // BAT0 idle at 12 V, BAT1 gives 11.4 W: 950 mA at BAT0's voltage;
      // 1667 + 1000 mAh.
      {"two_batteries", Value(12000), Value(-950), none, Value(2667), 0},
      {"hostile_text", Value("N/A"), Value("not available"), Value(-1200), Value("12x"), 0},
      {"hostile_empty", Value(""), Value(""), none, Value(""), 0},
      // 2^63-1 µW over 2^63-1 µV is 1 A; no product overflows.
      {"hostile_huge", Value(int64_t{9223372036854776}), Value(-1000),
       Value(int64_t{-9223372036854776}), Value(-1000), 0},
      {"hostile_truncated", Value(1), Value("-"), none, Value(40), 0},
      {"hostile_missing", none, none, none, none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    SysfsPowerSource source(fixture(c.fixture));
    auto battery = source.openBattery();
    ASSERT_NE(battery, nullptr);
    EXPECT_EQ(battery->property("Voltage"), c.voltage);
    EXPECT_EQ(battery->property("InstantAmperage"), c.instant);
    EXPECT_EQ(battery->property("Amperage"), c.average);
    EXPECT_EQ(battery->property("AppleRawCurrentCapacity"), c.capacity);
    EXPECT_EQ(battery->property("ChargerData"), Value::dict({{"NotChargingReason", Value(c.hold)}}));
    // The telemetry the readings support has tests of its own
    // (linux_battery_telemetry_test.cpp).
  }
}

TEST(SysfsBattery, NoneWithoutAPresentSystemBattery) {
  // no_battery has a mouse's battery (scope Device) and mains power only.
  for (const std::string& root : {fixture("no_battery"), fixture("does_not_exist")}) {
    SCOPED_TRACE(root);
    SysfsPowerSource source(root);
    EXPECT_EQ(source.openBattery(), nullptr);
    EXPECT_EQ(source.powerSourceDescriptions(), std::nullopt);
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
// Power-source descriptions

Value description(Opt capacity, bool charging, int64_t toEmpty, int64_t toFull, int lpm, const char* state) {
  Value::Dict d{{"Max Capacity", Value(100)},
                {"Is Charging", Value(charging)},
                {"Time to Empty", Value(toEmpty)},
                {"Time to Full Charge", Value(toFull)},
                {"LPM Active", Value(lpm)},
                {"Power Source State", Value(state)}};
  if (capacity) d["Current Capacity"] = *capacity;
  return Value(std::move(d));
}

TEST(SysfsDescriptions, OneForTheSystemBatteriesWithTheSystemsEstimates) {
  struct Case {
    const char* fixture;
    std::vector<Value> expected;
  };
  const Case cases[] = {
      // 4000 mAh at 1500 mA: 160 minutes. The mouse's battery is not listed.
      {"discharging", {description(Value(80), false, 160, -1, 1, "Battery Power")}},
      // (4970 - 2500) mAh at 2000 mA: 74.1 minutes.
      {"charging", {description(Value(50), true, -1, 74, 0, "AC Power")}},
      // 3976 mAh at 800 mA: 298.2 minutes, on AC.
      {"weak_charger", {description(Value(80), false, 298, -1, 0, "AC Power")}},
      {"charge_hold", {description(Value(80), false, -1, -1, 0, "AC Power")}},
      // 37.76 Wh at 9.44 W: 4 hours.
      {"energy_driver", {description(Value(70), false, 240, -1, 0, "Battery Power")}},
      // Charging stops at 90 % of 50 Wh: 25 Wh to go at 25 W.
      {"charging_to_threshold", {description(Value(40), true, -1, 60, 0, "AC Power")}},
      // The gauge's own 7800 s, not 2750 mAh / 1250 mA = 132 minutes.
      {"gauge_estimates", {description(Value(62), false, 130, -1, 0, "Battery Power")}},
      // One source: the idle BAT0's 20 Wh and the discharging BAT1's 11.4 Wh
      // of 23.48 + 23 Wh are 67 %, and 31.4 Wh at BAT1's 11.4 W last 165
      // minutes (BAT0 alone would say 85 % and give no estimate).
      {"two_batteries", {description(Value(67), false, 165, -1, 0, "Battery Power")}},
      {"hostile_text", {description(Value("full"), false, -1, -1, 0, "Battery Power")}},
      {"hostile_empty", {description(Value(""), false, -1, -1, 0, "Battery Power")}},
      // An estimate beyond 48 hours is none; energy_now is negative.
      {"hostile_huge", {description(Value("99999999999999999999"), false, -1, -1, 0, "AC Power")}},
      {"hostile_truncated", {description(Value(8), false, -1, -1, 0, "Battery Power")}},
      {"hostile_missing", {description(none, false, -1, -1, 0, "Battery Power")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto list = SysfsPowerSource(fixture(c.fixture)).powerSourceDescriptions();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ((*list)[i], c.expected[i]) << i;
  }
}

TEST(SysfsDescriptions, PercentFromChargeOrEnergyWhenCapacityIsMissing) {
  PowerSupplySnapshot snap;
  Supply b;
  b.name = "BAT0";
  b.attrs = {{"type", "Battery\n"}, {"status", "Discharging\n"}, {"energy_now", "29000000\n"},
             {"energy_full", "100000000\n"}};
  snap.supplies.push_back(b);
  auto list = powerSourceDescriptions(snap);
  ASSERT_TRUE(list && list->size() == 1);
  EXPECT_EQ(*(*list)[0]->find("Current Capacity"), Value(29));
}

TEST(SysfsDescriptions, EstimatesNeedARateAndStayWithinTwoDays) {
  auto toEmpty = [](std::map<std::string, std::string, std::less<>> attrs) {
    PowerSupplySnapshot snap;
    Supply b;
    b.name = "BAT0";
    b.attrs = std::move(attrs);
    b.attrs["type"] = "Battery\n";
    b.attrs["status"] = "Discharging\n";
    snap.supplies.push_back(b);
    return *(*powerSourceDescriptions(snap))[0]->find("Time to Empty");
  };
  EXPECT_EQ(toEmpty({{"charge_now", "4000000"}, {"current_now", "0"}}), Value(-1));
  EXPECT_EQ(toEmpty({{"charge_now", "4000000"}}), Value(-1));
  // 48 hours exactly is still an estimate; a minute more is not.
  EXPECT_EQ(toEmpty({{"charge_now", "4800000"}, {"current_now", "100000"}}), Value(2880));
  EXPECT_EQ(toEmpty({{"charge_now", "4801700"}, {"current_now", "100000"}}), Value(-1));
  EXPECT_EQ(toEmpty({{"time_to_empty_now", "0"}, {"charge_now", "3000000"}, {"current_now", "1500000"}}),
            Value(120));
  // Charge over power: voltage_now converts (3 Ah × 12 V = 36 Wh at 18 W).
  EXPECT_EQ(toEmpty({{"charge_now", "3000000"}, {"power_now", "18000000"}, {"voltage_now", "12000000"}}),
            Value(120));
  EXPECT_EQ(toEmpty({{"energy_now", "36000000"}, {"current_now", "1500000"}, {"voltage_now", "12000000"}}),
            Value(120));
}

// ---------------------------------------------------------------------------
// Charger details

TEST(SysfsAdapter, RatingOnlyWhereAUsbPowerDeliverySourceStatesOne) {
  struct Case {
    const char* fixture;
    Opt expected;
  };
  const Case cases[] = {
      {"discharging", none},
      // A mains adapter states no rating.
      {"charging", Value::dict({{"Description", Value("AC")}})},
      {"no_battery", Value::dict({{"Description", Value("AC")}})},
      // 20 V × 1.5 A; the offline second port is not looked at.
      {"weak_charger", Value::dict({{"Watts", Value(30)}, {"Description", Value("USB-C PD")}})},
      {"hostile_text", none},  // online "yes" is not a number
      {"hostile_empty", none},
      {"hostile_huge", Value::dict({{"Description", Value("USB-C PD")}})},
      {"hostile_truncated", none},  // "Mai" is no supply type
      {"hostile_missing", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(SysfsPowerSource(fixture(c.fixture)).adapterDetails(), c.expected);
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
  EXPECT_EQ(adapterDetails(snap), Value::dict({{"Watts", Value(20)}, {"Description", Value("USB-C PD")}}));

  // Plain Type-C current on a UCSI port is still a stated rating.
  snap.supplies = {source("ucsi-source-psy-USBC000:001", "1", "[C] PD PD_PPS", "5000000", "3000000"),
                   source("ucsi-source-psy-USBC000:002", "1", "C [PD] PD_PPS", "20000000", "3250000")};
  EXPECT_EQ(adapterDetails(snap), Value::dict({{"Watts", Value(65)}, {"Description", Value("USB-C PD")}}));

  // A USB port that is not power delivery states nothing.
  snap.supplies = {source("usb-charger", "1", "[SDP] DCP CDP", "5000000", "500000")};
  EXPECT_EQ(adapterDetails(snap), Value::dict({{"Description", Value("usb-charger")}}));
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
      if (auto b = source.openBattery()) {
        for (const char* key : {"Voltage", "InstantAmperage", "Amperage", "AppleRawCurrentCapacity",
                                "ChargerData", "PowerTelemetryData"}) {
          (void)b->property(key);
        }
      }
      (void)source.powerSourceDescriptions();
      (void)source.adapterDetails();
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

  auto before = source.openBattery();
  ASSERT_NE(before, nullptr);
  write("class/power_supply/BAT0/current_now", "2100000\n");
  write("class/power_supply/AC/online", "1\n");
  write("class/power_supply/BAT0/status", "Charging\n");
  // An open battery keeps the reading it was opened with.
  EXPECT_EQ(before->property("InstantAmperage"), Value(-1500));
  EXPECT_EQ(source.openBattery()->property("InstantAmperage"), Value(2100));
  EXPECT_EQ(*(*source.powerSourceDescriptions())[0]->find("Power Source State"), Value("AC Power"));
  EXPECT_EQ(source.adapterDetails(), Value::dict({{"Description", Value("AC")}}));

  fs::remove_all(root / "class/power_supply/BAT0");
  EXPECT_EQ(source.openBattery(), nullptr);
  fs::remove_all(root);
}

TEST(SysfsPowerSource, ASnapshotAnswersEverythingFromTheMomentItWasTaken) {
  const fs::path root = fs::path(testing::TempDir()) / ("ww-sysfs-snap-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::copy(fixture("discharging"), root, fs::copy_options::recursive);
  SysfsPowerSource source(root.string());
  const std::unique_ptr<PowerSource> frozen = source.snapshot();
  ASSERT_NE(frozen, nullptr);
  std::ofstream(root / "class/power_supply/BAT0/current_now") << "2100000\n";
  std::ofstream(root / "class/power_supply/AC/online") << "1\n";
  std::ofstream(root / "class/power_supply/BAT0/status") << "Charging\n";
  fs::remove_all(root / "class/power_supply/BAT0/capacity");

  // The snapshot still says what the tree said; the live source has moved on.
  EXPECT_EQ(frozen->openBattery()->property("InstantAmperage"), Value(-1500));
  EXPECT_EQ(*(*frozen->powerSourceDescriptions())[0]->find("Power Source State"),
            Value("Battery Power"));
  EXPECT_EQ(frozen->adapterDetails(), std::nullopt);
  EXPECT_EQ(source.openBattery()->property("InstantAmperage"), Value(2100));
  fs::remove_all(root);
}

}  // namespace
}  // namespace ww::lnx
