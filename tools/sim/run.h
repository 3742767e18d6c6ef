// Runs the real controller over a scenario in virtual time: the application
// host's timers at their periods and in their order, the machine moved on
// between them in pieces over which nothing the scenario describes changes,
// and one sample of what happened per row of the trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "sim/scenario.h"

namespace ww::simtool {

// The strategy compared on a scenario. kBandAll is a baseline of the runner
// itself: every user process outside the front application's tree stays in
// the background band, with the controller's modes off. kMatchQuota is Match
// Charger with its smooth actuator chosen in the settings ("matchActuator"
// = "quota") before the program starts; kMatch leaves the setting alone, so
// the default actuator (the phases) runs.
enum class Mode { kOff, kEco, kMatch, kBandAll, kMatchQuota };

std::optional<Mode> parseMode(std::string_view text);
const char* modeName(Mode mode);

// What happened over one row interval, which ends at `t`. Powers are
// averages over the interval; the controller's figures are as it left them
// at `t`, after the timers due then.
struct Sample {
  double t = 0;                    // seconds
  double loadW = 0;                // the system load
  double demandW = 0;              // the load the processes would make outside the band
  // The load the laptop would make with only the processes Match Charger
  // leaves alone for the front application running (it, what lies in its
  // directory, and the processes the scenario does not describe).
  double frontDemandW = 0;
  double chargerW = 0;             // what the charger delivered
  double availableW = 0;           // what it could deliver (0 while pulled)
  double batteryW = 0;             // into the battery (negative: drained)
  double socPercent = 0;           // state of charge at `t`
  // The system load the program read at its last power tick: the charger's
  // input of the gauge's latest publication less the battery's present flow.
  std::optional<double> measuredW;
  double liveW = 0;                // the controller's load estimate
  std::optional<double> capW;      // Match Charger's cap, while it acts
  double duty = 0;
  int count = 0;
  std::vector<int32_t> throttled;  // ascending
  std::string front;               // the front application's name, or ""
  std::vector<double> cpus;        // each scenario process's delivered CPUs
  double backgroundDemandCpuS = 0; // CPU-seconds asked for outside the front application
  double backgroundDeliveredCpuS = 0;
};

// The settings key and value that choose Match Charger's actuator.
inline constexpr const char* kMatchActuatorKey = "matchActuator";
inline constexpr const char* kMatchActuatorPhases = "phases";
inline constexpr const char* kMatchActuatorQuota = "quota";

// Stores in the platform's settings what the mode needs before the program
// starts (the store the program opens: its suite, else the standard one).
void storeModeSettings(Platform& platform, Mode mode);

struct RunOptions {
  Mode mode = Mode::kMatch;
  int64_t rowNs = 100'000'000;     // a fast tick
  // Where the run's power history goes, as the application records it;
  // nothing: not recorded.
  std::optional<std::string> historyPath = std::nullopt;
};

struct RunResult {
  std::vector<std::string> processColumns;  // "<pid>:<name>" for each scenario process
  std::vector<Sample> samples;
  double rowS = 0.1;
  double virtualS = 0;
  double realS = 0;                // wall time the run took (not part of the trace)
  // The actuator the settings chose when the run ended; nothing: not set.
  std::optional<std::string> matchActuatorSetting;
};

// Nothing, and why, when the application's loop cannot be set up.
std::optional<RunResult> runScenario(const Scenario& scenario, const RunOptions& options,
                                     std::string& error);

}  // namespace ww::simtool
