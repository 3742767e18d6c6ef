// Which of the user's processes Eco Mode keeps in the background band: the
// process trees of the regular applications that are not in front.
#pragma once

#include <cstdint>

#include "platform/workspace.h"
#include "procs/proc.h"

namespace ww {

struct Globals;
struct KeptSet;

// The candidates in walk order, each process at most once; empty when there
// is no frontmost application. The applications of `kept` are no roots and
// its processes are left out (their children are still walked), as
// REALTIME_KEEP's applications and PROTECTED's processes are.
ProcessTable throttleCandidates(const ProcessTable& procs, Workspace& workspace, const Globals& g,
                                int32_t ownPid, const KeptSet* kept = nullptr);

}  // namespace ww
