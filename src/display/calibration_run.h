// What the controller and the worker measuring a menu-started calibration
// share: a stop request and whether the worker is still inside the run.
// The controller's quit path uses it to stop a run and wait until the
// brightness found at the start is back on the display.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ww {

class CalibrationRun {
 public:
  // Worker: enters the run. False when a stop came first; the worker must
  // then leave the display alone.
  bool enter();
  // Worker: the run is over and the display is as it was found.
  void leave();
  bool stopRequested() const { return stop_.load(); }

  // Any thread: asks the run to stop and waits until the worker has left it.
  // Returns at once when the run has not begun or is over. Called on the
  // worker itself (a host running background work inline) it only asks.
  void stopAndWait();

 private:
  enum class Phase { kPending, kRunning, kOver };
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::kPending;
  std::thread::id worker_;
};

// The controller's handle on its latest run. Destroying it stops that run
// and waits for it, so no measurement outlives the controller.
class CalibrationSlot {
 public:
  CalibrationSlot() = default;
  ~CalibrationSlot() { stop(); }
  CalibrationSlot(const CalibrationSlot&) = delete;
  CalibrationSlot& operator=(const CalibrationSlot&) = delete;

  // A fresh run that replaces the last one.
  std::shared_ptr<CalibrationRun> begin();
  // Stops the latest run, if any, and waits for it.
  void stop();
  std::shared_ptr<const CalibrationRun> current() const { return run_; }

 private:
  std::shared_ptr<CalibrationRun> run_;
};

}  // namespace ww
