// The program with no command: the tray application where there is a
// desktop and the tray module can be loaded, the headless host otherwise.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "startup/globals.h"

namespace ww::host {

// Runs until a quit, a termination signal or the session ends it; the exit
// status. Notices go to `err`; standard output stays silent.
int runApplication(Platform& platform, const Globals& globals, const std::vector<std::string>& args,
                   int& argc, char** argv, std::ostream& err);

}  // namespace ww::host
