#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "linux_test_support.h"
#include "platform/linux/energy/apu_power.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string fixtureRoot(const std::string& name) {
  return (fs::path(WW_FIXTURES) / "hwmon" / name).string();
}

// A recorded hwmon tree copied where the test may change its files.
class HwmonTree {
 public:
  explicit HwmonTree(const std::string& fixture) {
    fs::copy(fixtureRoot(fixture), dir_.path(), fs::copy_options::recursive);
  }
  std::string root() const { return dir_.path().string(); }
  fs::path dir(const std::string& hwmon) const { return dir_.path() / "class/hwmon" / hwmon; }
  fs::path file(const std::string& hwmon, const std::string& name) const {
    return dir(hwmon) / name;
  }
  // Rewrites an attribute in place, as the kernel's value changes under an
  // open descriptor.
  void set(const std::string& hwmon, const std::string& name, const std::string& text) const {
    std::ofstream(file(hwmon, name), std::ios::binary | std::ios::trunc) << text;
  }

 private:
  testenv::ScratchDir dir_;
};

struct Found {
  std::string hwmon;
  std::string file;
  double watts;
};

struct DiscoveryCase {
  const char* fixture;
  std::optional<Found> found;
};

class ApuDiscoveryTest : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(ApuDiscoveryTest, FindsTheApuSensorAndNothingElse) {
  const DiscoveryCase& c = GetParam();
  const auto sensor = findApuPowerSensor(fixtureRoot(c.fixture));
  ASSERT_EQ(sensor.has_value(), c.found.has_value());
  if (!sensor) return;
  EXPECT_EQ(sensor->hwmon, c.found->hwmon);
  EXPECT_EQ(sensor->file, c.found->file);
  const auto watts = readApuWatts(*sensor);
  ASSERT_TRUE(watts);
  EXPECT_DOUBLE_EQ(*watts, c.found->watts);
}

INSTANTIATE_TEST_SUITE_P(
    RecordedTrees, ApuDiscoveryTest,
    ::testing::Values(
        // Rembrandt laptop: power1_average only.
        DiscoveryCase{"rembrandt_t14s", Found{"hwmon5", "power1_average", 17.08}},
        // Van Gogh with both files: the average (4.09 W), not the input (5.03 W),
        // among six other chips.
        DiscoveryCase{"van_gogh_deck", Found{"hwmon4", "power1_average", 4.09}},
        DiscoveryCase{"van_gogh_input_only", Found{"hwmon4", "power1_input", 5.03}},
        // The discrete card comes first and reads 1.09 kW; the APU is hwmon3.
        DiscoveryCase{"apu_and_dgpu", Found{"hwmon3", "power1_average", 17.08}},
        // A discrete card alone is no CPU meter.
        DiscoveryCase{"discrete_laptop", std::nullopt},
        // An APU whose driver has no power reading at all.
        DiscoveryCase{"renoir_tuf_no_power", std::nullopt},
        // An APU whose reading (12 mW) is not the package's power.
        DiscoveryCase{"zen5_near_zero", std::nullopt},
        DiscoveryCase{"does_not_exist", std::nullopt}),
    [](const auto& info) { return std::string(info.param.fixture); });

struct ValueCase {
  const char* label;
  const char* fixture;
  const char* hwmon;
  const char* file;  // the attribute rewritten
  const char* text;
  std::optional<std::string> chosen;  // the file found, or none
};

class ApuValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ApuValueTest, ImplausibleOrMalformedReadingsAreNotUsed) {
  const ValueCase& c = GetParam();
  HwmonTree tree(c.fixture);
  tree.set(c.hwmon, c.file, c.text);
  const auto sensor = findApuPowerSensor(tree.root());
  ASSERT_EQ(sensor.has_value(), c.chosen.has_value());
  if (sensor) {
    EXPECT_EQ(sensor->file, *c.chosen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, ApuValueTest,
    ::testing::Values(
        ValueCase{"empty", "rembrandt_t14s", "hwmon5", "power1_average", "", std::nullopt},
        ValueCase{"zero_while_suspended", "rembrandt_t14s", "hwmon5", "power1_average", "0\n",
                  std::nullopt},
        ValueCase{"milliwatts", "rembrandt_t14s", "hwmon5", "power1_average", "12000\n",
                  std::nullopt},
        ValueCase{"negative", "rembrandt_t14s", "hwmon5", "power1_average", "-17080000\n",
                  std::nullopt},
        ValueCase{"text", "rembrandt_t14s", "hwmon5", "power1_average", "garbage\n", std::nullopt},
        ValueCase{"too_long", "rembrandt_t14s", "hwmon5", "power1_average",
                  "170800000000000000000000000000000000\n", std::nullopt},
        ValueCase{"over_64_bits", "rembrandt_t14s", "hwmon5", "power1_average",
                  "99999999999999999999\n", std::nullopt},
        ValueCase{"below_the_floor", "rembrandt_t14s", "hwmon5", "power1_average", "99999\n",
                  std::nullopt},
        ValueCase{"plausible", "rembrandt_t14s", "hwmon5", "power1_average", "100000\n",
                  std::string("power1_average")},
        // A bad average falls back to the input.
        ValueCase{"average_bad", "van_gogh_deck", "hwmon4", "power1_average", "0\n",
                  std::string("power1_input")},
        ValueCase{"input_bad", "van_gogh_deck", "hwmon4", "power1_input", "garbage\n",
                  std::string("power1_average")},
        // No vddnb label: the same tree reads as a discrete card.
        ValueCase{"not_vddnb", "rembrandt_t14s", "hwmon5", "in1_label", "vddgfx\n", std::nullopt},
        ValueCase{"other_driver", "rembrandt_t14s", "hwmon5", "name", "k10temp\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ApuDiscovery, UnreadableAverageFallsBackToInput) {
  // The file must belong to someone else than the reader: root's file, read
  // as "nobody" (or the test's own file without read permission otherwise).
  HwmonTree tree("van_gogh_deck");
  fs::permissions(tree.file("hwmon4", "power1_average"), fs::perms::none);
  auto seen = testenv::runUnprivileged([&] {
    const auto sensor = findApuPowerSensor(tree.root());
    return sensor ? sensor->file : std::string("none");
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "power1_input");

  fs::permissions(tree.file("hwmon4", "power1_input"), fs::perms::none);
  seen = testenv::runUnprivileged(
      [&] { return std::string(findApuPowerSensor(tree.root()) ? "found" : "none"); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "none");
}

TEST(ApuSocketEnergy, IntegratesTheSocketPowerBetweenCalls) {
  HwmonTree tree("rembrandt_t14s");
  ApuSocketEnergy energy(tree.root());
  ASSERT_TRUE(energy.readable());
  const auto set = [&](const char* text) { tree.set("hwmon5", "power1_average", text); };
  const TimePoint t0 = TimePoint{} + 100s;

  EXPECT_FALSE(energy.joulesSincePrevious(t0));  // the baseline: 17.08 W
  set("20000000\n");
  auto joules = energy.joulesSincePrevious(t0 + 2s);
  ASSERT_TRUE(joules);
  EXPECT_NEAR(*joules, (17.08 + 20.0) / 2 * 2, 1e-9);

  // Not after the previous call: nothing, and that reading is the baseline.
  set("10000000\n");
  EXPECT_FALSE(energy.joulesSincePrevious(t0 + 2s));
  set("14000000\n");
  joules = energy.joulesSincePrevious(t0 + 2500ms);
  ASSERT_TRUE(joules);
  EXPECT_NEAR(*joules, (10.0 + 14.0) / 2 * 0.5, 1e-9);

  // A lost reading loses its interval, and the next call only starts one.
  set("");
  EXPECT_FALSE(energy.joulesSincePrevious(t0 + 3s));
  set("0\n");
  EXPECT_FALSE(energy.joulesSincePrevious(t0 + 4s));
  set("8000000\n");
  EXPECT_FALSE(energy.joulesSincePrevious(t0 + 5s));
  set("12000000\n");
  joules = energy.joulesSincePrevious(t0 + 9s);
  ASSERT_TRUE(joules);
  EXPECT_NEAR(*joules, (8.0 + 12.0) / 2 * 4, 1e-9);
}

TEST(ApuSocketEnergy, KeepsReadingTheFileItOpened) {
  // Found while power1_average was readable; its later values come through
  // the descriptor even though the directory is gone from the tree.
  HwmonTree tree("van_gogh_deck");
  ApuSocketEnergy energy(tree.root());
  ASSERT_TRUE(energy.readable());
  EXPECT_EQ(energy.sensor()->file, "power1_average");
  const fs::path kept = fs::path(tree.root()) / "kept";
  fs::rename(tree.dir("hwmon4"), kept);
  EXPECT_FALSE(energy.joulesSincePrevious(TimePoint{} + 1s));
  std::ofstream(kept / "power1_average", std::ios::binary | std::ios::trunc) << "6090000\n";
  const auto joules = energy.joulesSincePrevious(TimePoint{} + 3s);
  ASSERT_TRUE(joules);
  EXPECT_NEAR(*joules, (4.09 + 6.09) / 2 * 2, 1e-9);
}

TEST(ApuSocketEnergy, NoMeterWithoutAnApu) {
  for (const char* fixture : {"discrete_laptop", "zen5_near_zero", "does_not_exist"}) {
    ApuSocketEnergy energy(fixtureRoot(fixture));
    EXPECT_FALSE(energy.readable()) << fixture;
    EXPECT_FALSE(energy.joulesSincePrevious(TimePoint{} + 1s)) << fixture;
    EXPECT_FALSE(energy.joulesSincePrevious(TimePoint{} + 2s)) << fixture;
  }
}

}  // namespace
}  // namespace ww::lnx
