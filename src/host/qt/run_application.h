// The program with no command: the tray application where there is a
// desktop, the headless host where there is none.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "startup/globals.h"
#include "platform/platform.h"

namespace ww::qt {

// Runs until a quit, a termination signal or the session ends it; the exit
// status. Notices go to `err`; standard output stays silent.
int runApplication(Platform& platform, const Globals& globals, const std::vector<std::string>& args,
                   int& argc, char** argv, std::ostream& err);

// Qt takes the whole locale from the environment when the application
// object is made; numbers must keep "." whatever the locale.
void pinNumericLocale();

}  // namespace ww::qt
