#include "platform/sim/sim_machine.h"

namespace ww::sim {

Process* Machine::process(int32_t pid) {
  for (auto& p : processes) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

}  // namespace ww::sim
