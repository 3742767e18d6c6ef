// Eco Mode's set-keeping pass and the governor's status texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/process_source.h"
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

// What holding a process in the background band does on this machine, as
// the status line names it.
enum class BandKind {
  kEfficiencyCores,  // its threads run on the efficiency cores of a hybrid CPU
  kCpuBudget,        // its application gets a CPU budget
  kPriority,         // it only yields to other work
};
BandKind bandKindOf(const BandMechanism& mechanism);

// "Throttled to E-cores: N processes" where the band uses efficiency cores;
// elsewhere the same line names what the band is.
std::string ecoStatus(size_t throttledCount, BandKind kind);
std::string ecoDryRunStatus(size_t candidateCount);
std::string matchDryRunStatus(size_t candidateCount);
inline constexpr const char* kIdleStatus = "Idle \u2014 nothing throttled";

}  // namespace ww
