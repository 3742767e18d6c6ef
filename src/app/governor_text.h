// The status lines of Eco Mode and Match Charger, from what the governor
// reports.
#pragma once

#include <cstddef>
#include <string>

#include "governor/duty_cycle.h"
#include "platform/process_source.h"

namespace ww {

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

// The Match Charger line of the menu.
std::string chargerMatchStatus(const ChargerMatchState& state);

}  // namespace ww
