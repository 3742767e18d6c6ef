// The machine-readable face of --power, --dump and --live (--json): each
// builder returns one JSON object on one line, ending in "\n". Field names
// are stable, snake_case, with the unit in the name; every field is always
// present and a value the machine does not give is null, never a stand-in
// zero. README.md, "Machine-readable output", documents every field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "energy/soc_meter.h"
#include "platform/energy_meter.h"
#include "power/power.h"
#include "procs/kept_apps.h"
#include "procs/proc.h"

namespace ww {

// --power. `reading` is nothing when the battery is unavailable;
// `hasSummary` says whether the system gave a power-source summary (without
// one the charge, AC and Low Power Mode are unknown).
// `meter` is what the energy figures come from, for `energy_meter`.
std::string powerJson(const std::optional<Power>& reading, bool hasSummary,
                      const EnergyMeterInfo& meter);

// What --dump found.
struct DumpFacts {
  uint32_t uid = 0;
  size_t processCount = 0;
  std::optional<std::string> frontmost;  // the front application's name
  std::string band;                      // the background band's mechanism
  ProcessTable wouldThrottle;            // in the order given (the command sorts by pid)
  EnergyMeterInfo meter;                 // what the energy figures come from
  std::vector<KeptEntry> kept;           // never slowed, with the reason of each
  std::optional<std::string> mediaNotice;  // why media use cannot be seen here
  std::string matchActuator;             // which actuator Match Charger uses (matchActuatorText)
  std::optional<std::string> bandJournal;  // why the band keeps no journal here
};
std::string dumpJson(const DumpFacts& facts);

// One line of --live: second `t` since the start, the SoC's power over the
// last second, the latest gauge publication's load (nothing before the
// first publication or when it carries none) and age (nothing before the
// first publication).
struct LiveFacts {
  int t = 0;
  SocWatts soc;
  std::optional<double> gaugeLoadW;
  std::optional<double> gaugeAgeS;
  bool cpuEstimated = false;  // the CPU figure is estimated from CPU time
};
std::string liveJson(const LiveFacts& facts);

// --live without an energy meter: {"error":"energy meter unavailable",...}
// with the name of the service that is missing.
std::string liveUnavailableJson(const std::string& serviceName);

}  // namespace ww
