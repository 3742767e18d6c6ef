// A simulated machine for the display calibration whose battery gauge the
// test scripts: every wait advances the machine, and every `publishEvery` of
// virtual time the gauge publishes the load the script gives for the
// brightness level in force (or stays silent).
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "startup/globals.h"
#include "platform/sim/sim_platform.h"

namespace ww::testing {

class ScriptedGaugeClock : public Clock {
 public:
  explicit ScriptedGaugeClock(sim::SimPlatform& sim)
      : sim_(sim), lastBrightness_(sim.machine().brightness),
        nextPublish_(sim.clock().now() + publishEvery) {}

  TimePoint now() const override { return sim_.clock().now(); }
  void sleepFor(Duration d) override {
    sim_.clock().sleepFor(d);
    ++sleeps;
    sim::Machine& m = sim_.machine();
    if (m.brightness != lastBrightness_) {
      lastBrightness_ = m.brightness;
      ++level;
    }
    while (now() >= nextPublish_) {
      nextPublish_ += publishEvery;
      if (level < 0 || !loadAt) continue;
      if (const std::optional<double> w = loadAt(level)) publish(*w);
    }
    if (onSleep) onSleep(sleeps);
  }

  // Publishes `watts` as a new gauge reading.
  void publish(double watts) {
    sim_.machine().battery["PowerTelemetryData"] =
        Value::dict({{"SystemLoad", Value(static_cast<int64_t>(std::llround(watts * 1000)))},
                     {"SystemLoadAccumulatorCount", Value(++seq)}});
  }

  std::chrono::nanoseconds publishEvery = std::chrono::seconds(16);
  // The load to publish while the level-th brightness change since the start
  // is in force (0: the first level set); nothing: no publication.
  std::function<std::optional<double>(int level)> loadAt;
  // Called after every sleep with the number of sleeps so far.
  std::function<void(int sleeps)> onSleep;
  int sleeps = 0;
  int level = -1;
  int64_t seq = 0;

 private:
  sim::SimPlatform& sim_;
  float lastBrightness_;
  TimePoint nextPublish_;
};

// The simulated platform with the scripted clock in place of its own.
class ScriptedPlatform : public Platform {
 public:
  explicit ScriptedPlatform(sim::SimPlatform& sim) : sim_(sim), clock_(sim) {}
  ScriptedGaugeClock& gauge() { return clock_; }

  std::string name() const override { return sim_.name(); }
  Clock& clock() override { return clock_; }
  PowerSource& power() override { return sim_.power(); }
  ProcessSource& processes() override { return sim_.processes(); }
  Workspace& workspace() override { return sim_.workspace(); }
  DisplayServices& display() override { return sim_.display(); }
  LoginItems& loginItems() override { return sim_.loginItems(); }
  SystemLog& systemLog() override { return sim_.systemLog(); }
  std::unique_ptr<EnergyChannels> openEnergyChannels() override { return sim_.openEnergyChannels(); }
  std::unique_ptr<SettingsStore> openSettingsSuite(const std::string& suite) override {
    return sim_.openSettingsSuite(suite);
  }
  std::unique_ptr<SettingsStore> standardSettings() override { return sim_.standardSettings(); }
  PlatformTexts texts() const override { return sim_.texts(); }
  std::vector<std::string> extraProtectedNames() const override {
    return sim_.extraProtectedNames();
  }
  MediaActivity& media() override { return sim_.media(); }
  std::vector<std::string> realtimeKeepNames() const override {
    return sim_.realtimeKeepNames();
  }

 private:
  sim::SimPlatform& sim_;
  ScriptedGaugeClock clock_;
};

// A laptop with one user process drawing a steady `cpuWatts`, the screen at
// 75 %, a gauge that has published once (seq 0), and the start-up globals.
// Every brightness write is recorded in `writes`.
struct CalibrationWorld {
  static constexpr double kCpuWatts = 2.0;
  static constexpr float kStartBrightness = 0.75F;

  CalibrationWorld() : sim(machine()), platform(sim), globals(startUp(platform)) {
    const BrightnessSetter inner = *globals.dsSet;
    globals.dsSet = [inner, this](uint32_t display, float v) {
      writes.push_back(v);
      return inner(display, v);
    };
  }

  static sim::Machine machine() {
    sim::Machine m;
    sim::Process p;
    p.pid = 100;
    p.ppid = 1;
    p.name = "worker";
    p.watts = kCpuWatts;
    p.started = 7;
    m.processes = {p};
    m.brightness = kStartBrightness;
    m.battery["PowerTelemetryData"] =
        Value::dict({{"SystemLoad", Value(1000)}, {"SystemLoadAccumulatorCount", Value(0)}});
    return m;
  }

  sim::Machine& m() { return sim.machine(); }
  ScriptedGaugeClock& gauge() { return platform.gauge(); }
  // Publishes cpu + residual[level]; a missing residual keeps the gauge silent.
  void scriptResiduals(std::vector<std::optional<double>> residuals) {
    gauge().loadAt = [residuals](int level) -> std::optional<double> {
      if (level >= static_cast<int>(residuals.size()) || !residuals[level]) return std::nullopt;
      return kCpuWatts + *residuals[level];
    };
  }
  double elapsedSeconds() { return seconds(sim.machine().now - TimePoint{}); }

  sim::SimPlatform sim;
  ScriptedPlatform platform;
  Globals globals;
  std::vector<float> writes;
};

}  // namespace ww::testing
