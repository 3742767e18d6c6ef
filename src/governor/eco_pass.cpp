#include "governor/eco_pass.h"

#include <algorithm>

namespace ww {

EcoPlan planEcoPass(const ProcessTable& candidates, const StampedPidSet& throttled) {
  EcoPlan plan;
  std::vector<int32_t> wanted;
  wanted.reserve(candidates.size());
  size_t kept = 0;  // candidates already throttled
  bool reused = false;  // a throttled pid names another process now
  for (const Proc& p : candidates) {
    wanted.push_back(p.pid);
    const ProcId id = p.id();
    if (throttled.contains(id)) {
      ++kept;
    } else {
      plan.throttle.push_back(id);
      reused = reused || throttled.contains(p.pid);
    }
  }
  std::sort(wanted.begin(), wanted.end());
  const bool listedTwice = std::adjacent_find(wanted.begin(), wanted.end()) != wanted.end();
  if (listedTwice) {
    // A pid listed twice gets one call.
    std::unordered_set<int32_t> planned;
    std::erase_if(plan.throttle, [&](const ProcId& p) { return !planned.insert(p.pid).second; });
  }
  // With every pid listed once, the throttled pids are all wanted when each
  // of them was found among the candidates: the usual, steady tick.
  if (listedTwice || reused || kept != throttled.size()) {
    for (const ProcId& held : throttled.ids()) {
      const bool stillWanted = std::binary_search(wanted.begin(), wanted.end(), held.pid) &&
                               std::none_of(plan.throttle.begin(), plan.throttle.end(),
                                            [&](const ProcId& p) { return p.pid == held.pid; });
      if (!stillWanted) plan.release.push_back(held);
    }
  }
  return plan;
}

}  // namespace ww
