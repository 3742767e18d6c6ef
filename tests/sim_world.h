// A fresh simulated world for a test: the machine, the start-up globals and
// the command line, with output captured.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "startup/globals.h"
#include "platform/sim/sim_platform.h"

namespace ww::testing {

struct SimWorld {
  explicit SimWorld(sim::Machine m = sim::defaultMachine()) : platform(std::move(m)) {}

  sim::Machine& machine() { return platform.machine(); }

  // Runs the program's dispatch with these arguments (program path added)
  // against a freshly started world; returns the exit status.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "wattwarden");
    out.str("");
    err.str("");
    const Globals g = startUp(platform);
    CommandContext ctx{platform, g, args, out, err};
    return dispatch(ctx);
  }

  sim::SimPlatform platform;
  std::ostringstream out;
  std::ostringstream err;
};

}  // namespace ww::testing
