// One power reading (what the power tick does each second) on recorded sysfs
// trees: through one snapshot of the tree, and asking the tree afresh at each
// step as before.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/linux/sysfs_power_source.h"
#include "power/readers.h"

namespace {

const std::string kFixtures = std::string(WW_BENCH_FIXTURES) + "/sysfs/";

// The live source without its snapshot: every step reads the tree again.
class Afresh : public ww::PowerSource {
 public:
  explicit Afresh(const std::string& root) : live_(root) {}
  std::unique_ptr<ww::BatteryService> openBattery() override { return live_.openBattery(); }
  std::optional<std::vector<std::optional<ww::Value>>> powerSourceDescriptions() override {
    return live_.powerSourceDescriptions();
  }
  std::optional<ww::Value> adapterDetails() override { return live_.adapterDetails(); }

 private:
  ww::lnx::SysfsPowerSource live_;
};

void BM_ReadPowerOneSnapshot(benchmark::State& state, const char* tree) {
  ww::lnx::SysfsPowerSource source(kFixtures + tree);
  for (auto _ : state) benchmark::DoNotOptimize(ww::readPower(source));
}

void BM_ReadPowerAfresh(benchmark::State& state, const char* tree) {
  Afresh source(kFixtures + tree);
  for (auto _ : state) benchmark::DoNotOptimize(ww::readPower(source));
}

BENCHMARK_CAPTURE(BM_ReadPowerOneSnapshot, discharging, "discharging");
BENCHMARK_CAPTURE(BM_ReadPowerAfresh, discharging, "discharging");
BENCHMARK_CAPTURE(BM_ReadPowerOneSnapshot, weak_charger, "weak_charger");
BENCHMARK_CAPTURE(BM_ReadPowerAfresh, weak_charger, "weak_charger");

}  // namespace

BENCHMARK_MAIN();
