// Power-supply trees recorded from real laptops, laid out as a scratch /sys
// and read through the sysfs translation and the power readers.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "laptop_fixture.h"
#include "platform/linux/power/power_supply_parse.h"
#include "platform/linux/power/sysfs_power_source.h"
#include "power/readers.h"

namespace ww::lnx {
namespace {

using ww::testing::FakeSys;
using ww::testing::LaptopFixture;
using ww::testing::loadLaptop;
using ww::testing::parseLaptop;

namespace fs = std::filesystem;

const char* const kLaptops[] = {
    "energy_battery", "charge_battery", "two_batteries", "plain_ac", "ucsi_pd", "charge_limit_hold",
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------------------
// The files themselves

TEST(LaptopFixtureFiles, EachNamesItsSourceAndSecondSamplesOnlyMoveRecordedAttributes) {
  for (const char* name : kLaptops) {
    SCOPED_TRACE(name);
    std::string error;
    const std::optional<LaptopFixture> f = loadLaptop(name, &error);
    ASSERT_TRUE(f.has_value()) << error;
    EXPECT_EQ(f->name, name);
    ASSERT_EQ(f->samples.size(), 2u);

    bool cites = false;
    for (const auto& c : f->comments) cites = cites || c.find("https://") != std::string::npos;
    EXPECT_TRUE(cites) << "the leading comments name no source";

    // Every supply of the first sample says what it is.
    for (const auto& [supply, attrs] : f->samples[0]) {
      EXPECT_TRUE(attrs.count("type")) << supply;
    }
    // The second sample only changes attributes the first one has, and each
    // of them really changes.
    ASSERT_FALSE(f->samples[1].empty());
    for (const auto& [supply, attrs] : f->samples[1]) {
      const auto first = f->samples[0].find(supply);
      ASSERT_NE(first, f->samples[0].end()) << supply;
      for (const auto& [attr, text] : attrs) {
        const auto before = first->second.find(attr);
        ASSERT_NE(before, first->second.end()) << supply << "/" << attr;
        EXPECT_NE(before->second, text) << supply << "/" << attr << " does not move";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The loader

TEST(LaptopFixtureLoader, MalformedTextIsRefusedWithTheLine) {
  struct Case {
    std::string_view text;
    const char* message;  // found in the error
  };
  static constexpr char kNulInName[] = "== sample 1\n[BAT\0]\ntype=Battery\n";
  const Case cases[] = {
      {"# only comments\n", "no \"== sample 1\""},
      {"", "no \"== sample 1\""},
      {"== sample 2\n[BAT0]\ntype=Battery\n", ":1: expected \"== sample 1\""},
      {"== sampel 1\n[BAT0]\ntype=Battery\n", ":1: expected \"== sample 1\""},
      {"== sample 1\n[BAT0]\ntype=Battery\n== sample 3\n", ":4: expected \"== sample 2\""},
      {"[BAT0]\ntype=Battery\n", ":1: content before \"== sample 1\""},
      {"# c\n== sample 1\ntype=Battery\n[BAT0]\n", ":3: attribute outside a [supply] block"},
      {"== sample 1\n[BAT0\ntype=Battery\n", ":2: malformed supply header"},
      {"== sample 1\n[]\n", ":2: malformed supply header"},
      {"== sample 1\n[../etc]\ntype=Battery\n", ":2: bad supply name"},
      {"== sample 1\n[BAT0]\ntype=Battery\nstatus\n", ":4: expected attr=value"},
      {"== sample 1\n[BAT0]\ntype=Battery\n=5\n", ":4: bad attribute name"},
      {"== sample 1\n[BAT0]\ntype=Battery\nx/y=5\n", ":4: bad attribute name"},
      {"== sample 1\n[BAT0]\ntype=Battery\ntype=Mains\n", ":4: attribute type given twice"},
      {"== sample 1\n[BAT0]\ntype=Battery\n[BAT0]\n", ":4: supply [BAT0] listed twice"},
      {"== sample 1\n[BAT0]\nstatus=Full\n", "supply [BAT0] of sample 1 has no type"},
      {std::string_view(kNulInName, sizeof kNulInName - 1), ":2: bad supply name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::string error;
    EXPECT_FALSE(parseLaptop(c.text, "bad", &error).has_value());
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_TRUE(error.starts_with("bad:")) << error;
  }
  // Without a place for the message, refusing is enough.
  EXPECT_FALSE(parseLaptop("[BAT0]\n", "bad").has_value());
}

TEST(LaptopFixtureLoader, ReadsCommentsSamplesAndValuesAsWritten) {
  const char* text =
      "# Machine: test\n"
      "#  Source: https://example.org/x\n"
      "\n"
      "== sample 1\n"
      "[BAT0]\n"
      "type=Battery\r\n"
      "status=Not charging\n"
      "charge_behaviour=[auto] inhibit-charge force-discharge\n"
      "[ucsi-source-psy-USBC000:001]\n"
      "type=USB\n"
      "usb_type=C [PD] PD_PPS\n"
      "== sample 2\n"
      "# a later comment is not kept\n"
      "[BAT0]\n"
      "capacity=\n";
  std::string error;
  const auto f = parseLaptop(text, "t", &error);
  ASSERT_TRUE(f.has_value()) << error;
  EXPECT_EQ(f->comments, (std::vector<std::string>{"Machine: test", "Source: https://example.org/x"}));
  ASSERT_EQ(f->samples.size(), 2u);
  EXPECT_EQ(f->samples[0].at("BAT0").at("type"), "Battery");
  EXPECT_EQ(f->samples[0].at("BAT0").at("status"), "Not charging");
  EXPECT_EQ(f->samples[0].at("BAT0").at("charge_behaviour"), "[auto] inhibit-charge force-discharge");
  EXPECT_EQ(f->samples[0].at("ucsi-source-psy-USBC000:001").at("usb_type"), "C [PD] PD_PPS");
  EXPECT_EQ(f->samples[1].size(), 1u);
  EXPECT_EQ(f->samples[1].at("BAT0").at("capacity"), "");
}

TEST(LaptopFixtureLoader, MalformedFilesAreRefusedWithAMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"malformed/bad_header", "malformed/bad_header:2: expected \"== sample 1\""},
      {"malformed/attribute_outside_supply",
       "malformed/attribute_outside_supply:3: attribute outside a [supply] block"},
  };
  for (const auto& [name, message] : cases) {
    std::string error;
    EXPECT_FALSE(loadLaptop(name, &error).has_value()) << name;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

TEST(LaptopFixtureLoader, AMissingFileIsNamedInTheMessage) {
  std::string error;
  EXPECT_FALSE(loadLaptop("no_such_laptop", &error).has_value());
  EXPECT_NE(error.find("laptops/no_such_laptop.txt"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The scratch /sys

TEST(LaptopFakeSys, LaysOutSamplesOnTopOfEachOtherAndIsRemoved) {
  std::string root;
  {
    const auto f = loadLaptop("energy_battery");
    ASSERT_TRUE(f.has_value());
    FakeSys sys;
    root = sys.root();
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(fs::is_directory(root));
    const fs::path bat = fs::path(root) / "class/power_supply/BAT0";

    sys.apply(*f, 0);
    EXPECT_EQ(slurp(bat / "power_now"), "15453000\n");
    EXPECT_EQ(slurp(bat / "status"), "Discharging\n");
    EXPECT_EQ(slurp(fs::path(root) / "class/power_supply/AC/online"), "0\n");

    sys.apply(*f, 1);
    EXPECT_EQ(slurp(bat / "power_now"), "15870000\n");  // moved by sample 2
    EXPECT_EQ(slurp(bat / "energy_full"), "67490000\n");  // kept from sample 1

    sys.write("BAT0", "status", "Charging");
    EXPECT_EQ(slurp(bat / "status"), "Charging\n");
    // The atomic writes leave nothing but the attributes behind.
    for (const auto& e : fs::directory_iterator(bat)) {
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(LaptopFakeSys, MakesItsDirectoryUnderTmpdir) {
  const fs::path base = fs::temp_directory_path() / ("ww-fakesys-base-" + std::to_string(::getpid()));
  fs::create_directories(base);
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", base.c_str(), 1);
  {
    FakeSys sys;
    EXPECT_EQ(fs::path(sys.root()).parent_path(), base);
  }
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(fs::is_empty(base));
  fs::remove_all(base);
}

// ---------------------------------------------------------------------------
// What the readers take from each machine

struct Expected {
  const char* laptop;
  size_t sample;
  // readPower; nothing where the tree has no battery voltage.
  bool hasPower;
  int64_t raw = 0;  // mA, + into the battery
  double batteryW = 0;
  int64_t capacityMAh = 0;
  std::optional<int> minutesRemaining;
  std::optional<int> minutesToFull;
  // systemPower (also what readPower copies)
  int pct = 0;
  bool ac = false;
  // readAdapter and notChargingReason
  std::optional<Adapter> adapter;
  int64_t hold = 0;
};

constexpr auto none = std::nullopt;

// Each figure worked out by hand from the numbers in the fixture. Units: the
// files hold µV, µA, µW, µAh, µWh; the readers give mV, mA, mAh, W, minutes.
const Expected kReadings[] = {
    // energy_battery 1: V 11558 mV; I = 15453000 µW / 11558000 µV = 1.33700 A -> -1337 mA
    // (discharging); 11.558 V x -1.337 A = -15.453046 W; charge = 46410000 µWh / 11.558 V
    // = 4015.4 -> 4015 mAh; to empty = 46410000 / 15453000 = 3.0033 h = 180.2 -> 180 min.
    {"energy_battery", 0, true, -1337, -15.453046, 4015, 180, none, 68, false, none, 0},
    // energy_battery 2: 15870000 / 11541000 = 1.37510 A -> -1375 mA; 11.541 x -1.375
    // = -15.868875 W; 46370000 / 11.541 = 4017.8 -> 4018 mAh; 46370000 / 15870000 = 2.9219 h
    // = 175.3 -> 175 min; 68 % unchanged.
    {"energy_battery", 1, true, -1375, -15.868875, 4018, 175, none, 68, false, none, 0},
    // charge_battery 1: current_now 756000 µA -> -756 mA at 12600 mV: 12.6 x -0.756 = -9.5256 W;
    // charge_now 4723000 µAh -> 4723 mAh; to empty = 4723000 / 756000 = 6.2474 h = 374.8 -> 375.
    {"charge_battery", 0, true, -756, -9.5256, 4723, 375, none, 98, false, none, 0},
    // charge_battery 2: -803 mA at 12587 mV = -10.107361 W; 4714 mAh; 4714000 / 803000
    // = 5.8705 h = 352.2 -> 352 min.
    {"charge_battery", 1, true, -803, -10.107361, 4714, 352, none, 98, false, none, 0},
    // two_batteries 1: BAT0 27758000 / 10459000 = 2.65398 A -> -2654 mA; BAT1 (Unknown, off
    // mains: counted as discharging) 0 / 10532000 -> 0 mA. Combined as power at BAT0's voltage:
    // (10459 x -2654 + 10532 x 0) / 10459 = -2654 mA, 10.459 x -2.654 = -27.758186 W.
    // Charge 2420000 / 10.459 = 231.4 -> 231 plus 0 / 10.532 = 0 -> 231 mAh. Percent and
    // time are the two batteries' together: (2420000 + 0) / (25860000 + 30380000) = 4.3 -> 4 %
    // (BAT0 alone reads 9 %); (2420000 + 0) / (27758000 + 0) = 0.08718 h = 5.2 -> 5 min.
    {"two_batteries", 0, true, -2654, -27.758186, 231, 5, none, 4, false, none, 0},
    // two_batteries 2: BAT0 26904000 / 10447000 = 2.57528 A -> -2575 mA, 10.447 x -2.575
    // = -26.901025 W; 2350000 / 10.447 = 224.9 -> 225 mAh (+0); 2350000 / 26904000
    // = 0.08735 h = 5.2 -> 5 min; 2350000 / 56240000 = 4.2 -> 4 %.
    {"two_batteries", 1, true, -2575, -26.901025, 225, 5, none, 4, false, none, 0},
    // plain_ac 1: Charging on AC0; no current_now, so I = 5460000 µW / 11400000 µV = 0.47895 A
    // -> +479 mA; 11.4 V x 0.479 A = 5.4606 W; charge = 32296000 µWh / 11.4 V = 2833.0 -> 2833
    // mAh; to full = (40401000 - 32296000) µWh / 5460000 µW = 1.4844 h = 89.1 -> 89 min.
    // The Mains adapter states no rating.
    {"plain_ac", 0, true, 479, 5.4606, 2833, none, 89, 79, true, none, 0},
    // plain_ac 2: 5412000 / 11400000 = 0.47474 A -> +475 mA, 11.4 x 0.475 = 5.415 W;
    // 32311000 / 11.4 = 2834.3 -> 2834 mAh; (40401000 - 32311000) / 5412000 = 1.4948 h
    // = 89.7 -> 90 min.
    {"plain_ac", 1, true, 475, 5.415, 2834, none, 90, 79, true, none, 0},
    // ucsi_pd 1: BAT1 gives no voltage, so no power reading; 67 %, on AC; the PD port offers
    // 20 V x 3.75 A = 75 W; Discharging, so nothing held.
    {"ucsi_pd", 0, false, 0, 0, 0, none, none, 67, true, Adapter{75, "USB-C PD"}, 0},
    {"ucsi_pd", 1, false, 0, 0, 0, none, none, 66, true, Adapter{75, "USB-C PD"}, 0},
    // charge_limit_hold 1: no voltage, no power reading; 85 % on AC; "Not charging" on AC with
    // 85 >= end threshold 85: held at the end threshold (0x01).
    {"charge_limit_hold", 0, false, 0, 0, 0, none, none, 85, true, none, kHoldEndThreshold},
    // charge_limit_hold 2: 84 < 85, and a start threshold of 0 is none, so the hold has no
    // reason the kernel shows (0x80).
    {"charge_limit_hold", 1, false, 0, 0, 0, none, none, 84, true, none, kHoldUnexplained},
};

TEST(LaptopFixtureReadings, EachMachineReadsAsWorkedOutByHand) {
  // One scratch /sys per machine: sample 1, then sample 2 written over it and
  // read again through the same source, as a live tree changes under it.
  for (const char* name : kLaptops) {
    SCOPED_TRACE(name);
    const auto f = loadLaptop(name);
    ASSERT_TRUE(f.has_value());
    FakeSys sys;
    ASSERT_FALSE(sys.root().empty());
    SysfsPowerSource source(sys.root());
    size_t checked = 0;
    for (const Expected& r : kReadings) {
      if (std::string_view(r.laptop) != name) continue;
      SCOPED_TRACE("sample " + std::to_string(r.sample + 1));
      ++checked;
      sys.apply(*f, r.sample);

      const std::optional<SysPower> sp = systemPower(source);
      ASSERT_TRUE(sp.has_value());
      EXPECT_EQ(sp->pct, r.pct);
      EXPECT_EQ(sp->ac, r.ac);
      EXPECT_EQ(sp->minutes, r.minutesRemaining);
      EXPECT_EQ(sp->toFull, r.minutesToFull);
      EXPECT_EQ(sp->charging, r.raw > 0);
      EXPECT_FALSE(sp->lpm);
      EXPECT_EQ(readAdapter(source), r.adapter);
      EXPECT_EQ(notChargingReason(source), r.hold);

      const std::optional<Power> p = readPower(source);
      ASSERT_EQ(p.has_value(), r.hasPower);
      if (!p) continue;
      EXPECT_EQ(p->raw, r.raw);
      EXPECT_EQ(p->drawMA, r.raw < 0 ? -r.raw : r.raw);
      EXPECT_EQ(p->charging, r.raw > 0);
      EXPECT_NEAR(p->batteryW, r.batteryW, 1e-9);
      EXPECT_NEAR(p->watts, r.batteryW < 0 ? -r.batteryW : r.batteryW, 1e-9);
      EXPECT_EQ(p->capacityMAh, r.capacityMAh);
      EXPECT_EQ(p->minutesRemaining, r.minutesRemaining);
      EXPECT_EQ(p->minutesToFull, r.minutesToFull);
      EXPECT_EQ(p->pct, r.pct);
      EXPECT_EQ(p->acAttached, r.ac);
      EXPECT_EQ(p->adapter, r.adapter);
      EXPECT_EQ(p->holdReason, r.hold);
      EXPECT_FALSE(p->lpmActive);
    }
    EXPECT_EQ(checked, f->samples.size()) << "every sample has its worked-out reading";
  }
}

// The translation's own view of the two machines where it combines or picks:
// both batteries are the system's, and the rated supply wins over the Mains one.
// The first sample of a recorded laptop as the translation reads it.
PowerSupplySnapshot recordedSnapshot(const std::string& name) {
  const auto f = loadLaptop(name);
  EXPECT_TRUE(f.has_value()) << name;
  FakeSys sys;
  if (f) sys.apply(*f, 0);
  return readPowerSupplies(sys.root());
}

TEST(LaptopFixtureReadings, TwoBatteriesAndTheUsbCPortAreSeenAsSuch) {
  {
    const PowerSupplySnapshot snap = recordedSnapshot("two_batteries");
    ASSERT_EQ(snap.supplies.size(), 3u);
    EXPECT_EQ(kindOf(snap.supplies[0]), SupplyKind::External);       // AC
    EXPECT_EQ(kindOf(snap.supplies[1]), SupplyKind::SystemBattery);  // BAT0
    EXPECT_EQ(kindOf(snap.supplies[2]), SupplyKind::SystemBattery);  // BAT1
    // The two batteries are one power source to the user.
    EXPECT_TRUE(powerSourceSummary(snap).has_value());
    EXPECT_FALSE(externalOnline(snap));
  }
  {
    const PowerSupplySnapshot snap = recordedSnapshot("ucsi_pd");
    ASSERT_EQ(snap.supplies.size(), 3u);
    EXPECT_EQ(snap.supplies[2].name, "ucsi-source-psy-USBC000:001");
    EXPECT_EQ(kindOf(snap.supplies[2]), SupplyKind::External);
    EXPECT_EQ(snap.supplies[2].attr("usb_type"), "C [PD] PD_PPS\n");
    EXPECT_TRUE(externalOnline(snap));
  }
}

}  // namespace
}  // namespace ww::lnx
