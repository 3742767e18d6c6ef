#include "display/calibration_run.h"

namespace ww {

bool CalibrationRun::enter() {
  std::lock_guard lock(mutex_);
  if (stop_.load()) {
    phase_ = Phase::kOver;
    changed_.notify_all();
    return false;
  }
  phase_ = Phase::kRunning;
  worker_ = std::this_thread::get_id();
  return true;
}

void CalibrationRun::leave() {
  std::lock_guard lock(mutex_);
  phase_ = Phase::kOver;
  changed_.notify_all();
}

void CalibrationRun::stopAndWait() {
  stop_.store(true);
  std::unique_lock lock(mutex_);
  if (phase_ == Phase::kRunning && worker_ == std::this_thread::get_id()) return;
  changed_.wait(lock, [this] { return phase_ != Phase::kRunning; });
}

std::shared_ptr<CalibrationRun> CalibrationSlot::begin() {
  run_ = std::make_shared<CalibrationRun>();
  return run_;
}

void CalibrationSlot::stop() {
  if (run_) run_->stopAndWait();
}

}  // namespace ww
