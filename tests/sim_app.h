// The controller on a fresh simulated laptop, for the tests of the
// application's life and its hosts.
#pragma once

#include "startup/globals.h"
#include "app/warden.h"
#include "platform/sim/sim_platform.h"

namespace ww::testing {

// How many of the machine's processes are in the background band.
inline int processesInBackground(const sim::Machine& m) {
  int n = 0;
  for (const auto& p : m.processes) n += p.background ? 1 : 0;
  return n;
}

struct SimApp {
  explicit SimApp(sim::Machine m = sim::defaultMachine())
      : platform(std::move(m)), g(startUp(platform)), w(platform, g) {}
  int inBackground() { return processesInBackground(platform.machine()); }

  sim::SimPlatform platform;
  Globals g;
  Warden w;
};

}  // namespace ww::testing
