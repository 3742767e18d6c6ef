// One power reading (what the power tick does each second) on recorded sysfs
// trees, beside its floor: the bare walk of the tree that every reading makes
// once. The ratio of the two is what turning the attributes into readings
// costs.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/linux/power/sysfs_power_source.h"
#include "power/readers.h"

namespace {

const std::string kFixtures = std::string(WW_BENCH_FIXTURES) + "/sysfs/";

void BM_ReadPower(benchmark::State& state, const char* tree) {
  ww::lnx::SysfsPowerSource source(kFixtures + tree);
  for (auto _ : state) benchmark::DoNotOptimize(ww::readPower(source));
}

void BM_WalkTheTree(benchmark::State& state, const char* tree) {
  const std::string root = kFixtures + tree;
  for (auto _ : state) benchmark::DoNotOptimize(ww::lnx::readPowerSupplies(root));
}

BENCHMARK_CAPTURE(BM_ReadPower, discharging, "discharging");
BENCHMARK_CAPTURE(BM_WalkTheTree, discharging, "discharging");
BENCHMARK_CAPTURE(BM_ReadPower, weak_charger, "weak_charger");
BENCHMARK_CAPTURE(BM_WalkTheTree, weak_charger, "weak_charger");

}  // namespace

BENCHMARK_MAIN();
