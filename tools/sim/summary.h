// The summary of a run that wattwarden-sim prints: as text for people, or
// as one JSON object for scripts (scripts/sim-table builds the README's
// table from it).
#pragma once

#include <string>

#include "sim/figures.h"
#include "sim/run.h"
#include "sim/scenario.h"

namespace ww::simtool {

std::string summaryText(const Scenario& scenario, Mode mode, const RunResult& run,
                        const Figures& figures);
std::string summaryJson(const Scenario& scenario, const std::string& source, Mode mode,
                        const RunResult& run, const Figures& figures);

}  // namespace ww::simtool
