// --history --plot's drawing inside the tray module: the chart into a PNG
// (through an image) or an SVG file, on Qt's offscreen platform, so that no
// display is needed nor used even when one is there.
#pragma once

#include "host/tray_module_abi.h"

namespace ww::qt {

// Writes plot.file; false with plot.error when it could not.
bool plotHistory(host::HistoryPlot& plot);

}  // namespace ww::qt
