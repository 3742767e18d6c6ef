// The CPU-time model: what a stored model must be to be used, and the model
// learned from a simulated laptop's battery over virtual minutes, kept
// across a restart.
#include "energy/cpu_power_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "app/warden.h"
#include "platform/memory_settings_store.h"
#include "sim_world.h"

namespace ww {
namespace {

using namespace std::chrono_literals;

TEST(CpuPowerModelSettings, AStoredModelIsUsedOnlyWhenWhole) {
  struct Case {
    const char* label;
    std::optional<Value> slope, floor, date;
    bool learned;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"whole", Value(2.8), Value(7.5), Value("2026-12-18"), true},
      {"no_floor", Value(2.8), std::nullopt, Value("2026-12-18"), true},
      {"whole_number_slope", Value(3), Value(0), Value("2026-12-18"), true},
      {"nothing_stored", std::nullopt, std::nullopt, std::nullopt, false},
      {"no_date", Value(2.8), Value(7.5), std::nullopt, false},
      {"slope_too_high", Value(300.0), Value(7.5), Value("2026-12-18"), false},
      {"slope_too_low", Value(0.01), Value(7.5), Value("2026-12-18"), false},
      {"slope_negative", Value(-2.8), Value(7.5), Value("2026-12-18"), false},
      {"slope_not_a_number", Value(nan), Value(7.5), Value("2026-12-18"), false},
      {"slope_as_text", Value("2.8"), Value(7.5), Value("2026-12-18"), false},
      {"floor_negative", Value(2.8), Value(-1.0), Value("2026-12-18"), false},
      {"floor_too_high", Value(2.8), Value(1000.0), Value("2026-12-18"), false},
      {"floor_as_text", Value(2.8), Value("7"), Value("2026-12-18"), false},
      {"date_malformed", Value(2.8), Value(7.5), Value("18.12.2026"), false},
      {"date_month_13", Value(2.8), Value(7.5), Value("2026-13-01"), false},
  };
  for (const Case& c : cases) {
    MemorySettingsStore store;
    if (c.slope) store.set(kCpuWattsKey, *c.slope);
    if (c.floor) store.set(kCpuFloorKey, *c.floor);
    if (c.date) store.set(kCpuLearnedKey, *c.date);
    const CpuPowerModel m = loadCpuPowerModel(store);
    EXPECT_EQ(m.learnedOn.has_value(), c.learned) << c.label;
    if (!c.learned) {
      EXPECT_EQ(m.wattsPerBusyCpu, CpuPowerModel{}.wattsPerBusyCpu) << c.label;
      EXPECT_FALSE(m.idleFloorW) << c.label;
    }
  }
}

TEST(CpuPowerModelSettings, TextsSayWhereTheFiguresComeFrom) {
  EXPECT_EQ(energyMeterText({EnergyMeterKind::kCounters, "RAPL", {}}), "RAPL");
  EXPECT_EQ(energyMeterText({EnergyMeterKind::kApuSensor, "amdgpu", {}}), "APU sensor (amdgpu)");
  EXPECT_EQ(energyMeterText({EnergyMeterKind::kCpuTimeModel, {}, CpuPowerModel{}}),
            "estimated from CPU time, 3.0 W per busy CPU (default)");
  EXPECT_EQ(energyMeterText({EnergyMeterKind::kCpuTimeModel, {}, CpuPowerModel{2.84, 7, "2026-12-18"}}),
            "estimated from CPU time, 2.8 W per busy CPU (learned 2026-12-18)");
  EXPECT_EQ(energyMeterText({}), "unavailable");
}

TEST(CpuModelLearner, NeedsMinutesOfSpreadAndForgetsAcrossGapsAndSources) {
  CpuModelLearner l;
  TimePoint t{};
  double busy = 0;
  const auto run = [&](double cpus, double watts, int secondsLong, auto source) {
    for (int i = 0; i < secondsLong; ++i) {
      t += 1s;
      busy += cpus;
      l.take(t, busy, watts, source);
    }
  };
  const auto battery = CpuModelLearner::Source::kBattery;
  // Ten minutes at one level: windows, but no spread to fit a slope on.
  run(1.0, 12.0, 600, battery);
  EXPECT_GE(l.windowCount(), kLearnMinWindows);
  EXPECT_FALSE(l.fit());
  // Two more levels: 10 W + 2 W per busy CPU exactly.
  run(0.0, 10.0, 300, battery);
  run(2.0, 14.0, 300, battery);
  auto fit = l.fit();
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->wattsPerBusyCpu, 2.0, 0.01);  // two windows straddle a change
  EXPECT_NEAR(*fit->idleFloorW, 10.0, 0.01);
  // A reading without a measurement (the charger plugged in) ends the open
  // window, and the counters' readings never mix with the battery's.
  const size_t before = l.windowCount();
  t += 1s;
  l.take(t, busy, std::nullopt, battery);
  run(1.0, 4.0, 20, battery);
  EXPECT_EQ(l.windowCount(), before);
  run(1.0, 4.0, 60, CpuModelLearner::Source::kCounters);
  EXPECT_EQ(l.windowCount(), 1U);
  EXPECT_FALSE(l.fit());
}

// A laptop on battery power whose one busy process steps through levels;
// no energy counters, so the model is learned from the battery.
sim::Machine learningLaptop() {
  sim::Machine m;
  m.energyLibrary = false;
  m.laptop.enabled = true;
  m.laptop.acAttached = false;
  m.laptop.baseWatts = 6.0;
  m.laptop.gpuWatts = 1.0;
  m.laptop.panelSpanWatts = 5.0;
  m.brightness = 0.6F;  // the floor: 6 + 1 + 3 = 10 W
  m.laptop.wattsPerCpu = 4.0;
  m.laptop.publishEvery = 5s;
  m.laptop.fullMAh = 6000;
  m.laptop.remainingMAh = 5000;
  m.adapter.reset();
  sim::Process p;
  p.pid = 300;
  p.ppid = 1;
  p.name = "worker";
  p.watts = 0.0;
  m.processes.push_back(p);
  m.applyLaptop();
  return m;
}

// Three virtual minutes at each of five levels (a quarter to two busy
// CPUs), a power tick every second.
void stepThroughLevels(sim::Machine& m, Warden& w) {
  for (const double cpus : {0.25, 1.5, 0.5, 2.0, 1.0}) {
    m.process(300)->watts = cpus * m.laptop.wattsPerCpu;
    for (int s = 0; s < 180; ++s) {
      m.advance(1s);
      w.updatePower();
    }
  }
}

TEST(CpuModelLearning, LearnedFromTheBatteryOverMinutesAndKeptAcrossARestart) {
  sim::SimPlatform platform(learningLaptop());
  sim::Machine& m = platform.machine();
  const Globals g = startUp(platform);
  {
    Warden w(platform, g);
    stepThroughLevels(m, w);
  }
  const CpuPowerModel stored = loadCpuPowerModel(*g.store);
  ASSERT_TRUE(stored.learnedOn);
  EXPECT_EQ(*stored.learnedOn, "2026-01-01");
  EXPECT_NEAR(stored.wattsPerBusyCpu, 4.0, 0.4);
  ASSERT_TRUE(stored.idleFloorW);
  EXPECT_NEAR(*stored.idleFloorW, 10.0, 1.0);
  ASSERT_TRUE(m.cpuModel);
  EXPECT_EQ(m.cpuModel->learnedOn, stored.learnedOn);

  // The next start estimates with it; a value out of range reads as the
  // default.
  testing::SimWorld again(m);
  again.machine().cpuModel.reset();
  ASSERT_EQ(again.run({"--dump"}), 0);
  ASSERT_TRUE(again.machine().cpuModel);
  EXPECT_EQ(again.machine().cpuModel->learnedOn, stored.learnedOn);
  EXPECT_DOUBLE_EQ(again.machine().cpuModel->wattsPerBusyCpu, stored.wattsPerBusyCpu);

  again.machine().settings[kCpuWattsKey] = Value(90.0);
  ASSERT_EQ(again.run({"--dump"}), 0);
  ASSERT_TRUE(again.machine().cpuModel);
  EXPECT_FALSE(again.machine().cpuModel->learnedOn);
  EXPECT_EQ(again.machine().cpuModel->wattsPerBusyCpu, CpuPowerModel{}.wattsPerBusyCpu);
}

TEST(CpuModelLearning, NothingIsLearnedOnTheCharger) {
  sim::Machine laptop = learningLaptop();
  laptop.laptop.acAttached = true;
  laptop.laptop.chargerWatts = 20;
  sim::SimPlatform platform(std::move(laptop));
  sim::Machine& m = platform.machine();
  m.applyLaptop();
  const Globals g = startUp(platform);
  Warden w(platform, g);
  stepThroughLevels(m, w);
  EXPECT_EQ(w.cpuLearner.windowCount(), 0U);
  EXPECT_FALSE(loadCpuPowerModel(*g.store).learnedOn);
}

}  // namespace
}  // namespace ww
