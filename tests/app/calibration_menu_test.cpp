// The calibration item: the run on the worker, the hand-off to the main
// thread, and stopping a run when the application quits.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/warden.h"
#include "calibration_world.h"

namespace ww {
namespace {

using testing::CalibrationWorld;

#define ELLIPSIS "\xE2\x80\xA6"
constexpr const char* kRunning = "Calibrating" ELLIPSIS " (~3 min, screen will dim)";
constexpr const char* kDone = "Recalibrate display power" ELLIPSIS;
constexpr const char* kFirst = "Calibrate display power" ELLIPSIS;
constexpr const char* kInconclusive = "Calibrate display power" ELLIPSIS " (last run inconclusive)";

// Both queues hold their work until the test runs it, on the test's thread.
// (The simulated machine is not thread-safe; nothing here needs a thread.)
class ManualQueues : public TaskQueues {
 public:
  void runInBackground(std::function<void()> work) override { background.push_back(std::move(work)); }
  void runOnMain(std::function<void()> work) override { main.push_back(std::move(work)); }
  static void pump(std::vector<std::function<void()>>& q) {
    auto jobs = std::move(q);
    q.clear();
    for (auto& job : jobs) job();
  }
  void pumpBackground() { pump(background); }
  void pumpMain() { pump(main); }

  std::vector<std::function<void()>> background;
  std::vector<std::function<void()>> main;
};

class MenuCalibration : public ::testing::Test {
 protected:
  MenuCalibration() : warden_(std::make_unique<Warden>(world_.platform, world_.globals)) {
    warden_->setTaskQueues(&queues_);
  }
  Warden& w() { return *warden_; }
  std::optional<double> stored(const char* key) {
    auto v = world_.globals.store->object(key);
    return v ? v->asDouble() : std::nullopt;
  }

  CalibrationWorld world_;
  ManualQueues queues_;
  std::unique_ptr<Warden> warden_;
};

TEST_F(MenuCalibration, MeasuresOnTheWorkerAndUpdatesTheControllerOnMain) {
  world_.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
  w().startCalibration();
  EXPECT_TRUE(w().calibrating);
  EXPECT_EQ(w().calibItem.title, kRunning);
  EXPECT_TRUE(world_.writes.empty());  // nothing happens on the menu's thread

  queues_.pumpBackground();
  EXPECT_EQ(world_.writes, (std::vector<float>{1.0F, 0.6F, 0.3F, 0.1F, 1.0F, 0.75F}));
  EXPECT_TRUE(w().calibrating);  // the controller is only touched on main
  EXPECT_FALSE(w().displayWattsSpan.has_value());
  ASSERT_EQ(queues_.main.size(), 1u);

  queues_.pumpMain();
  EXPECT_FALSE(w().calibrating);
  ASSERT_TRUE(w().displayWattsSpan.has_value());
  EXPECT_NEAR(*w().displayWattsSpan, 5.0, 1e-6);
  ASSERT_TRUE(w().displayWattsDrift.has_value());
  EXPECT_NEAR(*w().displayWattsDrift, 0.4, 1e-6);
  EXPECT_NEAR(stored("panelWattSpan").value_or(0), 5.0, 1e-6);
  EXPECT_NEAR(stored("panelWattDrift").value_or(0), 0.4, 1e-6);
  EXPECT_EQ(w().calibItem.title, kDone);
  EXPECT_TRUE(w().brightLabel.text.starts_with("Display brightness: 75%")) << w().brightLabel.text;
  EXPECT_TRUE(w().brightLabel.text.ends_with("5.0W at full")) << w().brightLabel.text;
  EXPECT_NE(w().battItem.title, ELLIPSIS);  // the power lines were brought up to date
}

TEST_F(MenuCalibration, ChosenTwiceQuicklyStartsOneRun) {
  w().startCalibration();
  w().startCalibration();
  EXPECT_EQ(queues_.background.size(), 1u);
  queues_.pumpBackground();
  w().startCalibration();  // the result has not reached the controller yet
  EXPECT_TRUE(queues_.background.empty());
  queues_.pumpMain();
  w().startCalibration();
  EXPECT_EQ(queues_.background.size(), 1u);
}

TEST_F(MenuCalibration, AnInconclusiveRunClearsTheFieldsButKeepsTheStoredFit) {
  world_.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
  w().startCalibration();
  queues_.pumpBackground();
  queues_.pumpMain();

  world_.gauge().loadAt = nullptr;  // the gauge falls silent
  w().startCalibration();
  queues_.pumpBackground();
  queues_.pumpMain();
  EXPECT_FALSE(w().displayWattsSpan.has_value());
  EXPECT_FALSE(w().displayWattsDrift.has_value());
  EXPECT_EQ(w().calibItem.title, kInconclusive);
  EXPECT_NEAR(stored("panelWattSpan").value_or(0), 5.0, 1e-6);
  EXPECT_NEAR(stored("panelWattDrift").value_or(0), 0.4, 1e-6);
  EXPECT_EQ(w().brightLabel.text, "Display brightness: 75%");
}

TEST_F(MenuCalibration, NothingStartsWithoutBrightnessControlOrAWorker) {
  world_.globals.dsGet.reset();
  w().startCalibration();
  EXPECT_FALSE(w().calibrating);
  EXPECT_EQ(w().calibItem.title, kFirst);
  EXPECT_TRUE(queues_.background.empty());

  CalibrationWorld other;
  Warden hostless(other.platform, other.globals);
  hostless.startCalibration();
  EXPECT_FALSE(hostless.calibrating);
}

TEST_F(MenuCalibration, AControllerGoneBeforeTheHandOffStillGetsTheSettingsWritten) {
  world_.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
  w().startCalibration();
  queues_.pumpBackground();
  warden_.reset();
  queues_.pumpMain();
  EXPECT_NEAR(stored("panelWattSpan").value_or(0), 5.0, 1e-6);
  EXPECT_NEAR(stored("panelWattDrift").value_or(0), 0.4, 1e-6);
}

TEST_F(MenuCalibration, AControllerGoneBeforeTheRunBeganLeavesTheDisplayAlone) {
  world_.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
  w().startCalibration();
  warden_.reset();  // returns at once: the run has not begun
  queues_.pumpBackground();
  queues_.pumpMain();
  EXPECT_TRUE(world_.writes.empty());
  EXPECT_FALSE(stored("panelWattSpan").has_value());
}

TEST_F(MenuCalibration, QuittingMidRunPutsTheBrightnessBackAndStoresNothing) {
  // A host that runs background work on the calling thread: the quit path
  // reaches the controller from inside the run and can only ask it to stop.
  world_.globals.store->set("panelWattSpan", Value(3.0));
  world_.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
  world_.gauge().onSleep = [this](int sleeps) {
    if (sleeps == 300) w().cancelCalibration();
  };
  w().startCalibration();
  queues_.pumpBackground();
  EXPECT_EQ(world_.gauge().sleeps, 300);
  EXPECT_EQ(world_.m().brightness, 0.75F);
  queues_.pumpMain();
  EXPECT_FALSE(w().calibrating);
  EXPECT_EQ(w().calibItem.title, kFirst);  // no span was loaded at construction
  EXPECT_EQ(stored("panelWattSpan"), 3.0);
  EXPECT_FALSE(stored("panelWattDrift").has_value());
}

// Background work on a real worker thread, started when the test says so;
// the main queue is drained by the test.
class WorkerQueues : public TaskQueues {
 public:
  ~WorkerQueues() override { join(); }
  void runInBackground(std::function<void()> work) override { pending_ = std::move(work); }
  void runOnMain(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    main_.push_back(std::move(work));
  }
  void startWorker() { worker_ = std::thread(std::move(pending_)); }
  void join() {
    if (worker_.joinable()) worker_.join();
  }
  void pumpMain() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(main_);
    }
    for (auto& job : jobs) job();
  }

 private:
  std::function<void()> pending_;
  std::thread worker_;
  std::mutex mutex_;
  std::vector<std::function<void()>> main_;
};

TEST(MenuCalibrationOnAWorker, TheQuitPathWaitsUntilTheBrightnessIsBack) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "controller destroyed" : "cancelCalibration");
    CalibrationWorld world;
    world.scriptResiduals({6.2, 4.0, 2.5, 1.5, 5.8});
    WorkerQueues queues;
    auto warden = std::make_unique<Warden>(world.platform, world.globals);
    warden->setTaskQueues(&queues);
    warden->startCalibration();
    const std::shared_ptr<const CalibrationRun> run = warden->calibrationRun();
    ASSERT_NE(run, nullptr);

    // The worker holds still mid-run, screen dimmed, until the quit path has
    // asked it to stop.
    std::mutex m;
    std::condition_variable cv;
    bool reached = false;
    world.gauge().onSleep = [&](int sleeps) {
      if (sleeps != 500) return;
      {
        std::lock_guard lock(m);
        reached = true;
      }
      cv.notify_all();
      while (!run->stopRequested()) std::this_thread::yield();
    };
    queues.startWorker();
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return reached; });
    }
    if (destroy) {
      warden.reset();
    } else {
      warden->cancelCalibration();
    }
    // Back already when the quit path returns, before the worker is joined.
    EXPECT_EQ(world.m().brightness, 0.75F);
    queues.join();
    EXPECT_EQ(world.gauge().sleeps, 500);
    EXPECT_EQ(world.writes.back(), 0.75F);

    queues.pumpMain();
    if (!destroy) {
      EXPECT_FALSE(warden->calibrating);
      EXPECT_EQ(warden->calibItem.title, kFirst);
    }
    EXPECT_FALSE(world.globals.store->object("panelWattSpan").has_value());
  }
}

}  // namespace
}  // namespace ww
