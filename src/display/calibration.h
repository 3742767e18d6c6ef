// Display power calibration: step the backlight through a list of levels,
// measure the gauge's system load and the CPU power of every listed process
// at each, and fit how many watts the panel adds from brightness 0 to 1.
//
// sampleWindow and runCalibration block their thread for the whole
// measurement (about four minutes with the fixed list) and wait only through
// the platform clock, in short slices, so that a stop request is noticed
// within a fraction of a second.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "startup/globals.h"
#include "platform/platform.h"

namespace ww {

// One measured level.
struct CalPoint {
  double brightness = 0;  // the level that was set
  double load = 0;        // W, system load from the gauge
  double cpu = 0;         // W, CPU power of all listed processes over the same window
  double residual() const { return load - cpu; }
};

struct LoadAndCpu {
  double load = 0;
  double cpu = 0;
};

struct CalibrationResult {
  std::vector<CalPoint> points;  // in level order; levels without a window left out
  std::optional<double> span;    // W from brightness 0 to 1
  std::optional<double> drift;   // W, largest spread of residuals at one level
  // Stopped on request before the last level: the brightness found at the
  // start is back, and nothing is fitted from the partial points.
  bool interrupted = false;
  // Not begun: the machine measures no system load as it is powered now
  // (on a charger whose input it does not report).
  bool loadUnmeasured = false;
};

// Receives one progress line.
using CalibrationNote = std::function<void(const std::string&)>;
// Asked between the short waits of a run; true ends it early. May be asked
// from the measuring thread while another thread (or a signal) sets it.
using StopRequested = std::function<bool()>;

// Full brightness first and again last, so that the repeat shows the drift.
inline constexpr std::array<float, 5> kCalibrationLevels{1.0F, 0.6F, 0.3F, 0.1F, 1.0F};

// Slope of the least-squares line through the mean residual per distinct
// brightness, in W per full range; never negative. Nothing with fewer than
// three distinct levels or no spread in brightness.
std::optional<double> fitSpan(std::span<const CalPoint> points);

// Largest spread (max - min residual) among levels measured more than once;
// nothing when no level was measured twice.
std::optional<double> residualDrift(std::span<const CalPoint> points);

// Waits for `publishes` new gauge publications (polling once a second, at
// most `timeoutSeconds`) and returns the load of the last one with the CPU
// power of the user's processes over the whole window. Nothing when no
// publication arrived, the window was 0.5 s or shorter, or a stop was asked.
std::optional<LoadAndCpu> sampleWindow(Platform& platform, int publishes = 2,
                                       double timeoutSeconds = 45,
                                       const StopRequested& stop = {});

// True when the gauge publishes but without a system load: a calibration
// now would wait for loads that never come.
bool loadUnmeasuredNow(Platform& platform);

// Measures each level in order and puts back the brightness it found at the
// start. Touches nothing without brightness control, when the brightness
// cannot be read, when the load is not measured (loadUnmeasuredNow), or when
// a stop was asked before it began. Only publications that carry a load
// count in a window.
CalibrationResult runCalibration(Platform& platform, const Globals& g,
                                 std::span<const float> levels,
                                 const CalibrationNote& note = {},
                                 const StopRequested& stop = {});

}  // namespace ww
