// --history --plot: the chart is drawn by the tray module, loaded for the
// purpose; the program itself links no toolkit.
#pragma once

#include <optional>
#include <string>

#include "app/command_context.h"

namespace ww::host {

// Nothing when `chart.file` was written, else why not (one line).
std::optional<std::string> plotHistoryFile(const ChartFile& chart);

}  // namespace ww::host
