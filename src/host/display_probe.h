// Whether an X display can be reached, asked before any toolkit is loaded
// (the toolkit ends the process when it cannot connect).
#pragma once

#include <string>

namespace ww::host {

// The display named by $DISPLAY; false when it is unset or unreachable.
bool xDisplayReachable();

}  // namespace ww::host
