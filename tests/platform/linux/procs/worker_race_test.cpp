// The display calibration on the background worker beside the governor on
// the main thread, both on the real Linux platform: the real /proc with a
// few children spinning, and a scratch /sys with a discharging battery whose
// power follows the backlight. The two threads run freely; only the
// platform's clock is virtual. Built with -DWW_TSAN=ON this is where a data
// race between them shows.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/warden.h"
#include "host/worker_thread.h"
#include "linux_test_support.h"
#include "platform/linux/display/backlight_select.h"
#include "platform/linux/linux_platform.h"
#include "startup/globals.h"

namespace ww {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The panel's raw range and the level it is at before the run.
constexpr uint64_t kMaxBrightness = 1000;
constexpr uint64_t kStartBrightness = 420;
// The battery's discharge: the rest of the machine, and what the panel adds
// from dark to full.
constexpr int64_t kBaseMicrowatts = 7'000'000;
constexpr int64_t kPanelMicrowatts = 6'000'000;

// A child that spins on the CPU until it is killed, or until this process
// ends (a sanitizer that stops the run at its first report skips the
// destructors).
class Spinner {
 public:
  Spinner() : pid_(::fork()) {
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent_) ::_exit(0);
      volatile uint64_t spins = 0;
      for (;;) spins = spins + 1;
    }
  }
  ~Spinner() { testenv::reap(pid_, SIGKILL); }
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  int32_t pid() const { return pid_; }

 private:
  const pid_t parent_ = ::getpid();
  pid_t pid_;
};

// Writes a file whole: a reader on another thread sees the old text or the
// new one, never a part.
void replaceFile(const fs::path& path, const std::string& text) {
  const fs::path next = path.string() + ".next";
  testenv::writeText(next, text);
  fs::rename(next, path);
}

// A scratch /sys: one discharging battery, an offline charger, one backlight.
// Each new virtual second the battery reports the power the panel draws at
// its level then (plus a milliwatt that alternates, so that every second is
// a new reading), and the levels the panel went through are kept.
class FakeSys {
 public:
  FakeSys() {
    const fs::path bat = root() / "class/power_supply/BAT0";
    const fs::path ac = root() / "class/power_supply/AC";
    const fs::path panel = backlight();
    for (const fs::path& dir : {bat, ac, panel}) fs::create_directories(dir);
    const std::map<std::string, std::string> battery = {
        {"type", "Battery"},         {"present", "1"},
        {"status", "Discharging"},   {"technology", "Li-ion"},
        {"capacity", "80"},          {"capacity_level", "Normal"},
        {"voltage_now", "12000000"}, {"voltage_min_design", "11550000"},
        {"energy_now", "40000000"},  {"energy_full", "50000000"},
        {"energy_full_design", "52000000"},
    };
    for (const auto& [name, text] : battery) testenv::writeText(bat / name, text + "\n");
    testenv::writeText(ac / "type", "Mains\n");
    testenv::writeText(ac / "online", "0\n");
    testenv::writeText(panel / "type", "firmware\n");
    testenv::writeText(panel / "max_brightness", std::to_string(kMaxBrightness) + "\n");
    testenv::writeText(panel / "brightness", std::to_string(kStartBrightness) + "\n");
    testenv::writeText(panel / "actual_brightness", std::to_string(kStartBrightness) + "\n");
    follow(0);
  }

  fs::path root() const { return dir_.path(); }
  fs::path backlight() const { return root() / "class/backlight/ww_panel"; }
  std::string brightnessText() const { return testenv::readText(backlight() / "brightness"); }

  // Called after every wait on the virtual clock, from whichever thread waited.
  void follow(int64_t second) {
    const std::lock_guard lock(mutex_);
    if (second == second_) return;
    second_ = second;
    const auto raw = lnx::parseSysfsUnsigned(brightnessText());
    if (raw) {
      levels_.insert(*raw);
      raw_ = *raw;
    }
    replaceFile(backlight() / "actual_brightness", std::to_string(raw_) + "\n");
    const int64_t uw = kBaseMicrowatts + kPanelMicrowatts * static_cast<int64_t>(raw_) /
                                             static_cast<int64_t>(kMaxBrightness) +
                       (second % 2) * 1000;
    replaceFile(root() / "class/power_supply/BAT0/power_now", std::to_string(uw) + "\n");
  }

  std::set<uint64_t> levels() const {
    const std::lock_guard lock(mutex_);
    return levels_;
  }

 private:
  testenv::ScratchDir dir_;
  mutable std::mutex mutex_;
  int64_t second_ = -1;
  uint64_t raw_ = kStartBrightness;
  std::set<uint64_t> levels_;
};

// Virtual time both threads may read and advance; each wait lets the fake
// battery follow.
class SharedVirtualClock : public Clock {
 public:
  SharedVirtualClock(TimePoint start, FakeSys& sys)
      : ns_(start.time_since_epoch().count()), sys_(sys) {}
  TimePoint now() const override { return TimePoint(Duration(ns_.load())); }
  void sleepFor(Duration d) override {
    const int64_t step = std::max<int64_t>(d.count(), 0);
    sys_.follow((ns_.fetch_add(step) + step) / 1'000'000'000);
  }
  bool isVirtual() const override { return true; }

 private:
  std::atomic<int64_t> ns_;
  FakeSys& sys_;
};

// No window system: the governor names no application.
class NoWindows : public Workspace {
 public:
  std::optional<RunningApp> frontmost() override { return std::nullopt; }
  std::vector<RunningApp> running() override { return {}; }
  bool isAppExecutable(std::string_view, const std::vector<RunningApp>&) override { return false; }
};

// The Linux platform over the real /proc and the scratch /sys, with the
// shared virtual clock, no window system and settings kept in memory.
class RacePlatform : public Platform {
 public:
  explicit RacePlatform(FakeSys& sys)
      : linux_(lnx::makeLinuxPlatform({"/proc", sys.root().string()})),
        clock_(TimePoint{} + 1000s, sys) {}

  std::string name() const override { return linux_->name(); }
  Clock& clock() override { return clock_; }
  PowerSource& power() override { return linux_->power(); }
  ProcessSource& processes() override { return linux_->processes(); }
  Workspace& workspace() override { return workspace_; }
  DisplayServices& display() override { return linux_->display(); }
  LoginItems& loginItems() override { return linux_->loginItems(); }
  SystemLog& systemLog() override { return linux_->systemLog(); }
  std::unique_ptr<EnergyChannels> openEnergyChannels() override { return linux_->openEnergyChannels(); }
  std::unique_ptr<SettingsStore> openSettingsSuite(const std::string&) override { return nullptr; }
  std::unique_ptr<SettingsStore> standardSettings() override { return linux_->standardSettings(); }
  PlatformTexts texts() const override { return linux_->texts(); }
  std::vector<std::string> extraProtectedNames() const override {
    return linux_->extraProtectedNames();
  }

 private:
  std::unique_ptr<Platform> linux_;
  SharedVirtualClock clock_;
  NoWindows workspace_;
};

// Background work on the application's real worker thread; work for the
// main thread waits until the test's loop runs it.
class WorkerAndMain : public TaskQueues {
 public:
  void runInBackground(std::function<void()> work) override { worker_.post(std::move(work)); }
  void runOnMain(std::function<void()> work) override {
    const std::lock_guard lock(mutex_);
    main_.push_back(std::move(work));
  }
  void pumpMain() {
    std::vector<std::function<void()>> jobs;
    {
      const std::lock_guard lock(mutex_);
      jobs.swap(main_);
    }
    for (auto& job : jobs) job();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> main_;
  host::WorkerThread worker_;  // last: joined before the queue goes
};

// The worker's calibration measures the whole process table and the battery
// and drives the backlight, while the main thread runs the governor's ticks
// over the same table, battery and backlight.
TEST(LinuxWorkerRace, CalibrationOnTheWorkerBesideTheGovernorTicks) {
  constexpr int kMinTicks = 20;
  Spinner a;
  Spinner b;
  ASSERT_GT(a.pid(), 0);
  ASSERT_GT(b.pid(), 0);

  FakeSys sys;
  RacePlatform platform(sys);
  const Globals globals = startUp(platform);
  ASSERT_TRUE(globals.dsGet && globals.dsSet) << "the scratch backlight was not found";
  WorkerAndMain queues;
  auto warden = std::make_unique<Warden>(platform, globals);
  Warden& w = *warden;
  w.setTaskQueues(&queues);

  w.startCalibration();
  ASSERT_TRUE(w.calibrating);

  // The governor runs until the run's result is back and the spinners were
  // measured; the bound only keeps a broken run from hanging the suite.
  std::map<int32_t, EnergyReading> last;
  std::set<int32_t> measuredByGovernor;
  int ticks = 0;
  bool monotonic = true;
  const auto giveUp = std::chrono::steady_clock::now() + 240s;
  while ((w.calibrating || ticks < kMinTicks || measuredByGovernor.size() < 2) &&
         std::chrono::steady_clock::now() < giveUp) {
    w.updateThrottling();
    w.fastTick();
    w.updatePower();
    ++ticks;
    for (const int32_t pid : {a.pid(), b.pid()}) {
      if (auto it = w.top.pidWatts.find(pid); it != w.top.pidWatts.end() && it->second > 0) {
        measuredByGovernor.insert(pid);
      }
      const auto e = platform.processes().energy(pid);
      if (!e) continue;
      const auto seen = last.find(pid);
      if (seen != last.end() && seen->second.started == e->started && e->total < seen->second.total) {
        monotonic = false;
      }
      last[pid] = *e;
    }
    platform.clock().sleepFor(1s);
    queues.pumpMain();
  }

  EXPECT_FALSE(w.calibrating) << "the run did not end";
  EXPECT_GE(ticks, kMinTicks);
  EXPECT_TRUE(monotonic) << "a process's energy went backwards";
  EXPECT_EQ(measuredByGovernor, (std::set<int32_t>{a.pid(), b.pid()}));
  // The worker drove the panel through every level and put the start back.
  const std::set<uint64_t> levels = sys.levels();
  for (const uint64_t raw : {1000U, 600U, 300U, 100U}) EXPECT_TRUE(levels.count(raw)) << raw;
  EXPECT_EQ(sys.brightnessText(), std::to_string(kStartBrightness) + "\n");
  // Each level had its windows of new battery readings: the panel's part
  // of the load was fitted.
  ASSERT_TRUE(w.displayWattsSpan.has_value());
  EXPECT_GT(*w.displayWattsSpan, 0.0);
  EXPECT_EQ(w.calibItem.title, "Recalibrate display power\xE2\x80\xA6");
}

}  // namespace
}  // namespace ww
