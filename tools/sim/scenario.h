// A scenario for the simulated laptop: the machine, its processes and what
// they demand over time, and what happens when (the front application
// changes, the charger is pulled or plugged back, the brightness moves).
// scenarios/FORMAT.md documents the file that describes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ww::simtool {

// How much CPU a process asks for over time, in CPUs kept busy (1.0: one
// core flat out). Times are seconds from the start of the run.
struct Profile {
  enum class Kind { kSteady, kStep, kPeriodic, kBursts };
  Kind kind = Kind::kSteady;
  double low = 0;         // steady: the demand; step: before; periodic, bursts: between highs
  double high = 0;        // step: from `at` on; periodic, bursts: while on
  double at = 0;          // step: when it steps
  double period = 0;      // periodic: length of one period (> 0)
  double on = 0;          // periodic: time at `high` in each period (0..period)
  double phase = 0;       // periodic: when the first high begins (>= 0)
  double meanGap = 0;     // bursts: mean time between bursts (> 0)
  double meanLength = 0;  // bursts: mean length of a burst (> 0)
  uint64_t seed = 1;      // bursts: the same seed gives the same bursts
};

struct ScenarioProcess {
  int32_t pid = 0;
  int32_t ppid = 1;
  uint32_t uid = 1000;                 // the user's own unless given
  std::string name;                    // executable name (the kernel keeps 15 bytes)
  std::optional<std::string> exe;      // executable path
  // A running application with this display name, shown by the window
  // system (its bundle path is the executable's directory). Helpers of an
  // application are processes without `app` whose ppid is the application.
  std::optional<std::string> app;
  Profile demand;
  int line = 0;                        // where the process is described
};

// Something that happens at `at` seconds. Exactly one of the four is set.
struct ScenarioEvent {
  double at = 0;
  std::optional<std::string> front;    // this application (by `app` name) comes to the front
  std::optional<bool> plugged;         // the charger is plugged in (true) or pulled (false)
  std::optional<double> brightness;    // 0..1
  // The user turns a mode on from the menu: "eco", "match", or "off" for
  // neither.
  std::optional<std::string> mode;
  int line = 0;
};

struct ScenarioLaptop {
  double baseWatts = 6.0;        // everything outside the SoC and the panel
  double gpuWatts = 1.0;         // the GPU, steady
  double panelSpanWatts = 5.0;   // the panel from brightness 0 to 1
  double brightness = 0.6;       // 0..1 at the start
  double wattsPerCpu = 4.0;      // power of one CPU kept busy
  double cpus = 8;               // CPUs the processes share
  double batteryWh = 60;         // capacity
  double batteryPercent = 80;    // state of charge at the start, 0..100
  double batteryVolts = 12.6;
  double maxChargeWatts = 30;    // what the battery takes at most while charging
  double gaugeIntervalS = 16;    // the gauge publishes this often
  double gaugeDelayS = 0;        // a publication reports the window that closed this long before
};

struct ScenarioCharger {
  int ratingWatts = 30;          // what the charger says it delivers (the adapter's rating)
  double efficiency = 0.92;      // share of the rating that reaches the laptop, (0, 1]
  double volts = 20;
  bool plugged = true;           // at the start
};

struct Scenario {
  std::string name;              // one line, for the summary and plots
  std::string description;       // what the scenario shows, optional
  double durationS = 0;          // virtual seconds (> 0)
  ScenarioLaptop laptop;
  ScenarioCharger charger;
  std::vector<ScenarioProcess> processes;
  std::optional<std::string> front;    // the front application at the start (an `app` name)
  std::vector<ScenarioEvent> events;   // in time order (equal times keep the file's order)
};

}  // namespace ww::simtool
