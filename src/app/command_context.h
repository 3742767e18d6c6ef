// What a command-line command works with.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/globals.h"
#include "platform/platform.h"

namespace ww {

struct CommandContext {
  Platform& platform;
  const Globals& globals;
  const std::vector<std::string>& args;  // the whole argument list, program path first
  std::ostream& out;
  std::ostream& err;
};

}  // namespace ww
