// Which of the user's processes Eco Mode keeps in the background band: the
// process trees of the regular applications that are not in front.
#pragma once

#include <cstdint>

#include "platform/workspace.h"
#include "procs/proc.h"

namespace ww {

struct Globals;

// The candidates in walk order, each process at most once; empty when there
// is no frontmost application.
ProcessTable throttleCandidates(const ProcessTable& procs, Workspace& workspace, const Globals& g,
                                int32_t ownPid);

}  // namespace ww
