// The workspace backend for the session this process runs in.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/workspace.h"

namespace ww::lnx {

// Chosen once from the environment (and, where it says nothing, the
// session bus): sway/i3 IPC, KWin, GNOME Shell or X11. Every backend
// connects on its first use, not here.
std::unique_ptr<Workspace> makeWorkspace(Clock& clock, const std::string& procRoot);

}  // namespace ww::lnx
