// A platform that serves another platform's services unchanged but keeps a
// clock of its own, so a test can run a command against a real or simulated
// machine while controlling how waiting behaves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ww::testing {

// The clock a test drives: now() starts at the inner clock's time and moves
// only by sleepFor, which never waits for real. `afterWait` runs after each
// wait with the number of waits so far.
class TestClock : public Clock {
 public:
  explicit TestClock(TimePoint start) : now_(start) {}
  TimePoint now() const override { return now_; }
  void sleepFor(Duration d) override {
    if (beforeTimeMoves) beforeTimeMoves(d);
    if (d > Duration::zero()) now_ += d;
    ++waits_;
    if (afterWait) afterWait(waits_);
  }
  std::function<void(Duration)> beforeTimeMoves;
  std::function<void(int waits)> afterWait;

 private:
  TimePoint now_;
  int waits_ = 0;
};

class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& inner) : inner_(inner), clock_(inner.clock().now()) {}

  TestClock& testClock() { return clock_; }

  std::string name() const override { return inner_.name(); }
  Clock& clock() override { return clock_; }
  PowerSource& power() override { return inner_.power(); }
  ProcessSource& processes() override { return inner_.processes(); }
  Workspace& workspace() override { return inner_.workspace(); }
  DisplayServices& display() override { return inner_.display(); }
  LoginItems& loginItems() override { return inner_.loginItems(); }
  SystemLog& systemLog() override { return inner_.systemLog(); }
  std::unique_ptr<EnergyChannels> openEnergyChannels() override { return inner_.openEnergyChannels(); }
  EnergyMeterInfo energyMeter() override { return inner_.energyMeter(); }
  void useCpuPowerModel(const CpuPowerModel& model) override { inner_.useCpuPowerModel(model); }
  std::unique_ptr<SettingsStore> openSettingsSuite(const std::string& s) override {
    return inner_.openSettingsSuite(s);
  }
  std::unique_ptr<SettingsStore> standardSettings() override { return inner_.standardSettings(); }
  PlatformTexts texts() const override { return inner_.texts(); }
  std::vector<std::string> extraProtectedNames() const override {
    return inner_.extraProtectedNames();
  }
  MediaActivity& media() override { return inner_.media(); }
  std::vector<std::string> realtimeKeepNames() const override {
    return inner_.realtimeKeepNames();
  }

 private:
  Platform& inner_;
  TestClock clock_;
};

}  // namespace ww::testing
