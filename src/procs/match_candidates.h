// Which of the user's processes Match Charger may duty-cycle, best first:
// those that used measurable CPU power, outside the front application's
// directory and the real-time applications' directories, command-line tools before
// applications' own executables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/process_source.h"
#include "platform/workspace.h"
#include "procs/proc.h"

namespace ww {

struct Globals;
struct KeptSet;

// A process must have used more than this, in watts, to be a candidate.
inline constexpr double kMatchMinWatts = 0.05;

// What the front application and the real-time applications keep away from
// Match Charger: their pids (and the program's own) and their application
// directories. The
// applications of `kept` count as real-time ones, and its processes are
// excluded themselves.
struct MatchExclusions {
  std::unordered_set<int32_t> pids;
  std::vector<std::string> appDirs;  // front first, then real-time ones in listing order
};

MatchExclusions matchExclusions(const RunningApp& front, const std::vector<RunningApp>& running,
                                const std::unordered_set<std::string>& realtimeKeep,
                                int32_t ownPid, const KeptSet* kept = nullptr);

// Whether `path` lies inside one of the application directories (by
// isWithinDirectory's rule).
bool insideAppDirs(std::string_view path, const std::vector<std::string>& appDirs);

// The candidates, each at most once: processes outside the exclusions whose
// measured power exceeds kMatchMinWatts, those that are not an application
// executable first, each group by power (highest first, ties in table
// order). Empty when there is no frontmost application.
ProcessTable matchCandidates(const ProcessTable& procs,
                             const std::unordered_map<int32_t, double>& pidWatts,
                             Workspace& workspace, ProcessSource& source, const Globals& g,
                             int32_t ownPid, const KeptSet* kept = nullptr);

}  // namespace ww
