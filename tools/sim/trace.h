// The trace of a run as CSV: one row per sample, "." as the decimal
// separator whatever the locale, the same bytes for the same run.
#pragma once

#include <ostream>

#include "sim/run.h"

namespace ww::simtool {

void writeTrace(std::ostream& out, const RunResult& run);

}  // namespace ww::simtool
