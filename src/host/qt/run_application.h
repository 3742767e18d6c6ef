// The tray application inside the tray module: the application object, the
// tray host and the end that runs when the toolkit exits the process.
#pragma once

#include <optional>

#include "host/tray_module_abi.h"

namespace ww::qt {

// Runs until a quit, a termination signal or the session ends it; the exit
// status, or nothing with run.error. Notices go to run.err; standard output
// stays silent. QT_QPA_PLATFORM names the platform to show the icon on.
std::optional<int> runTray(host::TrayRun& run);

// Whether this Qt can run on Wayland: its platform plugin is installed.
bool waylandPluginInstalled();

// Qt takes the whole locale from the environment when the application
// object is made; numbers must keep "." whatever the locale.
void pinNumericLocale();

}  // namespace ww::qt
