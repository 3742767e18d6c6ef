// The menu's power information lines, built from one battery reading. Each
// builder is a plain function of its inputs; Warden::showPowerLines (the
// power tick's rendering, app/power_lines.cpp) decides which of them run and
// where their texts go.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/eco_stats.h"
#include "platform/platform.h"
#include "power/power.h"

namespace ww {

// A battery flow within this many watts of zero counts as neither charging
// nor discharging.
inline constexpr double kFlowDeadband = 0.1;

// On AC with the battery still discharging beyond the deadband.
bool dischargingOnAc(const Power& p);

// "Battery: 80%" with the state suffix and the Low Power Mode note.
std::string batteryLine(const Power& p);

// On battery: "Time remaining: " with the system's estimate, or
// "calculating…" while it has none.
std::string timeRemainingLine(const Power& p, const PlatformTexts& texts);

// On battery: how long the remaining capacity lasts at the present draw.
std::string drawProjectionLine(const Power& p);

// On AC: the charger's rating and, from the gauge, what it delivers.
std::string chargerLine(const Power& p);

// On AC while the battery is not discharging: time to full, or why it is
// not charging.
std::string acTimeLine(const Power& p, const PlatformTexts& texts);

// On AC while the battery still discharges.
std::string notGainingLine();

// On AC without gauge telemetry.
std::string loadUnknownLine();

// On AC with gauge telemetry: the system load and the battery's part in it.
std::string loadLine(const Power& p);

// On AC while the battery is not discharging.
std::string noDimmingNeededLine();

// The brightness at which the battery would stop draining, given the panel's
// calibrated span (W from brightness 0 to 1) and the current brightness
// (absent when it could not be read). Nothing means: leave the line as it is.
std::optional<std::string> breakEvenLine(double batteryW, std::optional<double> span,
                                         std::optional<float> brightness);

// Whether the break-even estimate can use a brightness reading with this
// span; without one there is no point in asking the display.
bool breakEvenNeedsBrightness(std::optional<double> span);

// "Live: 12.3W  ·  CPU 3.0W  GPU 1.0W  (1s)", marked "~" while the non-SoC
// baseline is still assumed.
std::string liveLine(bool baselineKnown, double load, double cpu, double gpu,
                     bool cpuEstimated = false);

// The status item's title beside its image: " 12.3W".
std::string statusTitle(double load);

// Takes the reading's system load into the Eco or the normal samples once
// per gauge publication (loads of 0.5 W and less are not samples, nor is a
// load nothing measured). True when a sample was taken.
bool takeStatisticsSample(EcoStats& stats, const Power& p, bool eco);

// The averages with Eco Mode on and off and, once both have a few samples,
// their difference. `publishInterval` says how often the readings come.
std::string statisticsLine(const std::vector<double>& ecoSamples,
                           const std::vector<double>& normalSamples,
                           const std::string& publishInterval);

}  // namespace ww
