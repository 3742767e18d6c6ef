// The calibration item: a run on the background worker, its result handed
// back to the main thread, and the way the quit path stops it.
#include <memory>

#include "app/warden.h"
#include "display/brightness.h"
#include "display/calibration.h"

namespace ww {
namespace {

constexpr const char* kRunningTitle = "Calibrating\xE2\x80\xA6 (~3 min, screen will dim)";
constexpr const char* kDoneTitle = "Recalibrate display power\xE2\x80\xA6";
constexpr const char* kFirstTitle = "Calibrate display power\xE2\x80\xA6";
constexpr const char* kInconclusiveTitle =
    "Calibrate display power\xE2\x80\xA6 (last run inconclusive)";
constexpr const char* kUnplugTitle =
    "Calibrate display power\xE2\x80\xA6 (unplug the charger: load not measured on it)";

// Main thread. The settings are written whether or not the controller is
// still there; a stopped run writes nothing and changes no field.
void finishCalibration(const std::weak_ptr<Warden*>& weak, const Globals& globals,
                       const CalibrationResult& r) {
  if (!r.interrupted) {
    if (r.span) globals.store->set("panelWattSpan", Value(*r.span));
    if (r.drift) globals.store->set("panelWattDrift", Value(*r.drift));
  }
  const std::shared_ptr<Warden*> self = weak.lock();
  if (!self) return;
  Warden& w = **self;
  w.calibrating = false;
  if (r.interrupted) {
    w.calibItem.title = w.displayWattsSpan ? kDoneTitle : kFirstTitle;
  } else if (r.loadUnmeasured) {
    w.calibItem.title = kUnplugTitle;
  } else {
    w.displayWattsSpan = r.span;
    w.displayWattsDrift = r.drift;
    w.calibItem.title = r.span ? kDoneTitle : kInconclusiveTitle;
  }
  w.refreshBrightnessLabel();
  w.updatePower();
}

struct LeaveOnExit {
  CalibrationRun& run;
  ~LeaveOnExit() { run.leave(); }
};

}  // namespace

void Warden::startCalibration() {
  if (calibrating || !brightnessAvailable(globals_)) return;
  TaskQueues* queues = taskQueues();
  if (queues == nullptr) return;  // no worker to measure on
  calibrating = true;
  calibItem.title = kRunningTitle;

  std::shared_ptr<CalibrationRun> run = calibration_.begin();
  Platform& platform = platform_;
  const Globals& globals = globals_;
  queues->runInBackground([run, queues, &platform, &globals, weak = weakSelf()] {
    const bool entered = run->enter();
    // Leaves the run last, after the hand-off is posted: a quit path waiting
    // in stopAndWait may tear the host down as soon as the run is left.
    const LeaveOnExit leave{*run};
    CalibrationResult result;
    if (entered) {
      result = runCalibration(platform, globals, kCalibrationLevels, {},
                              [&run] { return run->stopRequested(); });
    } else {
      result.interrupted = true;
    }
    queues->runOnMain([weak, &globals, result] { finishCalibration(weak, globals, result); });
  });
}

void Warden::cancelCalibration() { calibration_.stop(); }

}  // namespace ww
