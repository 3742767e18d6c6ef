// The simulated machine a scenario starts from, and what the runner needs to
// know about it as time goes on: where each process sits in the machine's
// list, its demand track, and the application it belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"
#include "sim/demand_track.h"
#include "sim/scenario.h"

namespace ww::simtool {

inline constexpr uint32_t kSimUser = 1000;

struct ScenarioProcessState {
  size_t index = 0;                 // position in Machine::processes
  int32_t pid = 0;
  std::string name;
  DemandTrack demand;
  // The process that is the application this one belongs to (itself, or
  // its nearest ancestor with an application); nothing for a process
  // outside every application.
  std::optional<int32_t> appPid;
};

struct ScenarioWorld {
  std::vector<ScenarioProcessState> processes;  // the scenario's, in its order
};

// Makes `machine` the scenario's at time zero: pid 1 and the program's own
// process besides the scenario's, every demand at its start value, the
// charger and the front application as the scenario says. The world says
// where each scenario process is in it.
ScenarioWorld buildWorld(const Scenario& scenario, sim::Machine& machine);

// The pid of the application named `app`; nothing when there is none.
std::optional<int32_t> appPid(const Scenario& scenario, const std::string& app);

// Sets every scenario process's demand (and the power that follows it) to
// its value at `t` in the world's machine; whether any demand changed.
bool applyDemand(const ScenarioWorld& world, sim::Machine& machine, int64_t t);

}  // namespace ww::simtool
