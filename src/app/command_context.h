// What a command-line command works with.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "startup/globals.h"
#include "platform/platform.h"

namespace ww {

struct CommandContext {
  Platform& platform;
  const Globals& globals;
  const std::vector<std::string>& args;  // the whole argument list, program path first
  std::ostream& out;
  std::ostream& err;
  // The application itself, run when no command is given; absent in a
  // build without an application host.
  std::function<int()> application = {};
  // "--json" was given: --power, --dump and --live print JSON instead of
  // their text.
  bool json = false;
};

}  // namespace ww
