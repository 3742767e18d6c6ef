#include "platform/linux/energy/powercap_energy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "energy/soc_meter.h"
#include "forwarding_platform.h"
#include "linux_test_support.h"

namespace ww::lnx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A recorded powercap tree copied where the test may change its counters.
class PowercapTree {
 public:
  explicit PowercapTree(const std::string& fixture) {
    fs::copy(fs::path(WW_FIXTURES) / "powercap" / fixture, dir_.path(),
             fs::copy_options::recursive);
  }
  std::string root() const { return dir_.path().string(); }
  fs::path zone(const std::string& id) const { return dir_.path() / "class/powercap" / id; }
  // Rewrites the counter in place, as the kernel's attribute changes under
  // an open descriptor.
  void setCounter(const std::string& id, const std::string& text) const {
    std::ofstream(zone(id) / "energy_uj", std::ios::binary | std::ios::trunc) << text;
  }

 private:
  testenv::ScratchDir dir_;
};

struct MeterCase {
  const char* label;
  const char* fixture;
  std::map<std::string, uint64_t> before;  // counters set before the first sample
  std::map<std::string, uint64_t> after;   // counters at the second sample
  Duration dt;
  double cpu;
  double gpu;
};

class PowercapMeterTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P(PowercapMeterTest, MeterGivesCpuAndGpuWatts) {
  const MeterCase& c = GetParam();
  PowercapTree tree(c.fixture);
  for (const auto& [id, v] : c.before) tree.setCounter(id, std::to_string(v) + "\n");
  testing::TestClock clock(TimePoint{} + 100s);
  SoCMeter meter(PowercapEnergy::open(tree.root()), clock);
  ASSERT_TRUE(meter.available());
  EXPECT_FALSE(meter.sample());  // the first sample is the baseline
  for (const auto& [id, v] : c.after) tree.setCounter(id, std::to_string(v) + "\n");
  clock.sleepFor(c.dt);
  const auto watts = meter.sample();
  ASSERT_TRUE(watts);
  EXPECT_NEAR(watts->cpu, c.cpu, 1e-9);
  EXPECT_NEAR(watts->gpu, c.gpu, 1e-9);
}

// intel: the cores and the integrated GPU have zones of their own; the
// package, dram, psys and the MMIO copy of the package count for neither.
// amd: only the package, which then stands for the CPU.
INSTANTIATE_TEST_SUITE_P(
    Trees, PowercapMeterTest,
    ::testing::Values(
        MeterCase{"intel",
                  "intel",
                  {},
                  {{"intel-rapl:0", 81234567890 + 8000000},
                   {"intel-rapl:0:0", 40111222333 + 3000000},
                   {"intel-rapl:0:1", 2000123456 + 500000},
                   {"intel-rapl:0:2", 5000000000 + 1000000},
                   {"intel-rapl:1", 99000000000 + 20000000},
                   {"intel-rapl-mmio:0", 7000000 + 9000000}},
                  1s,
                  3.0,
                  0.5},
        MeterCase{"amd", "amd", {}, {{"intel-rapl:0", 123456789 + 12000000}}, 2s, 6.0, 0.0},
        // The core counter wraps: 999999 uJ up to the top of the range, one
        // step to 0, then 2000000 more.
        MeterCase{"wrap",
                  "intel",
                  {{"intel-rapl:0:0", 262143328850 - 999999}},
                  {{"intel-rapl:0:0", 2000000}, {"intel-rapl:0:1", 2000123456 + 250000}},
                  500ms,
                  6.0,
                  0.5},
        // A package counter that wraps on the AMD-like tree's smaller range.
        MeterCase{"amd_wrap",
                  "amd",
                  {{"intel-rapl:0", 65532610987}},
                  {{"intel-rapl:0", 4999999}},
                  1s,
                  5.0,
                  0.0}),
    [](const ::testing::TestParamInfo<MeterCase>& info) { return std::string(info.param.label); });

TEST(PowercapEnergy, ChannelsAreTheReadableRaplZonesOnly) {
  PowercapTree tree("intel");
  const auto counters = PowercapEnergy::open(tree.root());
  ASSERT_TRUE(counters);
  // Five intel-rapl zones; the control directory and the MMIO zone are not
  // channels. The cores count for the CPU, uncore for the GPU.
  ASSERT_EQ(counters->channels().size(), 5U);
  int cpu = 0;
  int gpu = 0;
  for (const auto& ch : counters->channels()) {
    cpu += ch.role == EnergyChannelRole::kCpu;
    gpu += ch.role == EnergyChannelRole::kGpu;
  }
  EXPECT_EQ(cpu, 1);
  EXPECT_EQ(gpu, 1);
}

TEST(PowercapEnergy, MeterUnavailableWithoutReadableCounter) {
  testing::TestClock clock(TimePoint{});
  // No powercap tree at all, and a tree as an unprivileged user sees it
  // (energy_uj missing) after 2020 kernels.
  for (const std::string& root :
       {std::string("/nonexistent-sys"), std::string(WW_FIXTURES) + "/powercap/root_only"}) {
    SoCMeter meter(PowercapEnergy::open(root), clock);
    EXPECT_FALSE(meter.available()) << root;
    EXPECT_FALSE(meter.sample()) << root;
  }
}

TEST(PowercapEnergy, RootOnlyCounterIsUnavailableToOtherUsers) {
  // The counter must belong to someone else than the reader: root's file,
  // read as "nobody".
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a file owned by another user";
  PowercapTree tree("amd");
  const fs::path counter = tree.zone("intel-rapl:0") / "energy_uj";
  fs::permissions(counter, fs::perms::owner_read);  // mode 0400, as the kernel sets it
  const auto seen = testenv::runUnprivileged([&] {
    return std::string(PowercapEnergy::open(tree.root()) ? "channels" : "none");
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "none");
}

TEST(PowercapEnergy, UnreadableCounterFailsTheSampleAndKeepsTheBaseline) {
  PowercapTree tree("amd");
  testing::TestClock clock(TimePoint{});
  SoCMeter meter(PowercapEnergy::open(tree.root()), clock);
  ASSERT_TRUE(meter.available());
  EXPECT_FALSE(meter.sample());
  clock.sleepFor(1s);
  tree.setCounter("intel-rapl:0", "");  // read mid-update: nothing there
  EXPECT_FALSE(meter.sample());
  clock.sleepFor(1s);
  tree.setCounter("intel-rapl:0", "garbage\n");
  EXPECT_FALSE(meter.sample());
  clock.sleepFor(2s);
  tree.setCounter("intel-rapl:0", std::to_string(123456789 + 8000000) + "\n");
  const auto watts = meter.sample();
  ASSERT_TRUE(watts);
  EXPECT_NEAR(watts->cpu, 2.0, 1e-9);  // 8 J over the 4 s since the last good sample
}

TEST(PowercapCounterDelta, WrapsAtTheRange) {
  struct Case {
    uint64_t earlier, later;
    std::optional<uint64_t> max;
    std::optional<uint64_t> delta;
  };
  const Case cases[] = {
      {10, 25, 100, 15},
      {10, 10, 100, 0},
      {100, 0, 100, 1},     // the top of the range, then 0
      {95, 4, 100, 10},     // 5 to the top, 1 to 0, 4 more
      {95, 4, std::nullopt, std::nullopt},
      {150, 4, 100, std::nullopt},  // beyond the range: no wrap we can explain
      {UINT64_MAX, 0, UINT64_MAX, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counterDelta(c.earlier, c.later, c.max), c.delta) << c.earlier << " -> " << c.later;
  }
}

}  // namespace
}  // namespace ww::lnx
