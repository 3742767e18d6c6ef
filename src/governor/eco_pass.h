// Eco Mode's set-keeping pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "procs/proc.h"
#include "procs/stamped_pid_set.h"

namespace ww {

// The system calls one pass makes: candidates not yet throttled go into the
// band (in candidate order); throttled pids that are no longer candidates
// come out of it (in ascending pid order). A throttled pid that names
// another process now (the candidate's start time differs) is released as
// the process it was, and the candidate that holds it now is judged as any
// other.
struct EcoPlan {
  std::vector<ProcId> throttle;
  std::vector<ProcId> release;
};

EcoPlan planEcoPass(const ProcessTable& candidates, const StampedPidSet& throttled);

}  // namespace ww
