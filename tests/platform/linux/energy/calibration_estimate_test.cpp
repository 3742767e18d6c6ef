// The display calibration on a laptop without readable energy counters, on
// battery power: the CPU it subtracts is the estimate from CPU time (never a
// share of the battery's discharge, which holds the panel it measures), so
// the panel's span comes out whether the CPU is busy or idle.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "display/calibration.h"
#include "forwarding_platform.h"
#include "linux_test_support.h"
#include "platform/linux/energy/cpu_time_energy.h"
#include "platform/linux/procs/linux_process_source.h"
#include "platform/linux/energy/process_energy.h"
#include "platform/sim/sim_platform.h"
#include "startup/globals.h"

namespace ww {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

constexpr double kPanelSpanW = 6.0;

// The simulated laptop's battery, panel and clock; its processes as a
// recorded-format /proc that the clock moves on: one process keeps `cpus`
// CPUs busy, and the laptop draws 4 W for each of them.
struct SimulatedLaptop {
  explicit SimulatedLaptop(sim::Machine m) : sim_(std::move(m)) {}
  sim::SimPlatform sim_;
};

class EstimatingLaptop : private SimulatedLaptop, public testing::ForwardingPlatform {
 public:
  explicit EstimatingLaptop(double cpus)
      : SimulatedLaptop(laptop(cpus)), ForwardingPlatform(sim_), cpus_(cpus) {
    writeTicks();
    testClock().beforeTimeMoves = [this](Duration d) {
      sim_.clock().sleepFor(d);
      ticks_ += cpus_ * lnx::BusyCpuTime::ticksPerSecond() * seconds(d);
      writeTicks();
    };
    procs_ = std::make_unique<lnx::EnergyAttributingProcessSource>(
        std::make_unique<lnx::LinuxProcessSource>(proc().string()), proc().string(),
        lnx::makeSystemEnergy((dir_.path() / "sys").string(), proc().string(),
                              std::make_shared<lnx::CpuModelCell>()),
        testClock());
  }

  ProcessSource& processes() override { return *procs_; }
  EnergyMeterInfo energyMeter() override { return procs_->meter(); }

 private:
  static sim::Machine laptop(double cpus) {
    sim::Machine m;
    m.energyLibrary = false;
    m.laptop.enabled = true;
    m.laptop.acAttached = false;
    m.laptop.baseWatts = 5.0;
    m.laptop.panelSpanWatts = kPanelSpanW;
    m.laptop.wattsPerCpu = 4.0;
    m.adapter.reset();
    m.brightness = 0.75F;
    sim::Process p;
    p.pid = 100;
    p.ppid = 1;
    p.name = "busy";
    p.watts = cpus * m.laptop.wattsPerCpu;
    m.processes.push_back(p);
    m.applyLaptop();
    return m;
  }

  fs::path proc() const { return dir_.path() / "proc"; }

  void writeTicks() {
    const auto busy = static_cast<uint64_t>(std::llround(ticks_));
    std::ostringstream stat;
    stat << "cpu  " << 1000 + busy << " 0 0 987654 0 0 0 0 0 0\n";
    writeFile(proc() / "stat", stat.str());
    std::ostringstream self;
    self << "100 (busy) R 1 100 100 0 -1 4194560 812 0 3 0 " << busy
         << " 0 0 0 20 0 1 0 4242 12345678 512 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 "
            "0 0 0 0 0\n";
    writeFile(proc() / "100" / "stat", self.str());
  }

  testenv::ScratchDir dir_;
  double cpus_;
  double ticks_ = 0;
  std::unique_ptr<lnx::EnergyAttributingProcessSource> procs_;
};

TEST(CalibrationWithoutCounters, FitsThePanelWhetherTheCpuIsBusyOrIdle) {
  for (const double cpus : {1.5, 0.02}) {
    EstimatingLaptop platform(cpus);
    ASSERT_EQ(platform.energyMeter().kind, EnergyMeterKind::kCpuTimeModel);
    const Globals g = startUp(platform);
    const CalibrationResult r = runCalibration(platform, g, kCalibrationLevels);
    ASSERT_EQ(r.points.size(), kCalibrationLevels.size()) << cpus;
    // The estimate is counted: 3 W for each busy CPU, less than the 4 W
    // the laptop really draws, which a fit across levels does not mind.
    EXPECT_NEAR(r.points.front().cpu, 3.0 * cpus, 0.3 * cpus + 0.01) << cpus;
    ASSERT_TRUE(r.span) << cpus;
    EXPECT_NEAR(*r.span, kPanelSpanW, 0.1 * kPanelSpanW) << cpus;
  }
}

}  // namespace
}  // namespace ww
