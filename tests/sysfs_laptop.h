// A laptop whose battery speaks through a scratch /sys/class/power_supply:
// the simulated machine supplies the processes, the display, the energy
// counters and virtual time, and the real sysfs translation reads the
// battery. Every `refreshEvery` of virtual time the battery's firmware
// refreshes its readings: `firmware` rewrites the attribute files from the
// machine as it is then (its brightness, its processes' power).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forwarding_platform.h"
#include "laptop_fixture.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/power/sysfs_power_source.h"
#include "platform/sim/sim_platform.h"

namespace ww::testing {

class FirmwareClock : public Clock {
 public:
  FirmwareClock(sim::SimPlatform& sim, FakeSys& sys)
      : sim_(sim), sys_(sys), next_(sim.clock().now() + refreshEvery) {}

  TimePoint now() const override { return sim_.clock().now(); }
  void sleepFor(Duration d) override {
    sim_.clock().sleepFor(d);
    while (now() >= next_) {
      next_ += refreshEvery;
      ++refreshes;
      if (firmware) firmware(sys_, sim_.machine(), refreshes);
    }
  }

  std::chrono::nanoseconds refreshEvery = std::chrono::seconds(5);
  std::function<void(FakeSys&, sim::Machine&, int refresh)> firmware;
  int refreshes = 0;

 private:
  sim::SimPlatform& sim_;
  FakeSys& sys_;
  TimePoint next_;
};

// The simulated machine's services but for the battery, which the sysfs
// translation reads, the clock, which runs the firmware, and the texts,
// which are Linux's (the simulated counters, too, go by Linux's name).
class SysfsLaptopPlatform : public ForwardingPlatform {
 public:
  SysfsLaptopPlatform(sim::SimPlatform& sim, FakeSys& sys)
      : ForwardingPlatform(sim), power_(sys.root()), clock_(sim, sys) {}

  FirmwareClock& firmwareClock() { return clock_; }

  std::string name() const override { return "linux"; }
  Clock& clock() override { return clock_; }
  PowerSource& power() override { return power_; }
  PlatformTexts texts() const override { return lnx::linuxTexts(); }
  EnergyMeterInfo energyMeter() override {
    EnergyMeterInfo meter = ForwardingPlatform::energyMeter();
    if (meter.kind == EnergyMeterKind::kCounters) meter.name = texts().energyServiceName;
    return meter;
  }
  std::vector<std::string> extraProtectedNames() const override { return {}; }

 private:
  lnx::SysfsPowerSource power_;
  FirmwareClock clock_;
};

}  // namespace ww::testing
