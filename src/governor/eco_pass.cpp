#include "governor/eco_pass.h"

#include <algorithm>

namespace ww {

EcoPlan planEcoPass(const ProcessTable& candidates, const std::unordered_set<int32_t>& throttled) {
  EcoPlan plan;
  std::unordered_set<int32_t> wanted;
  wanted.reserve(candidates.size());
  for (const Proc& p : candidates) {
    if (!wanted.insert(p.pid).second) continue;  // a pid listed twice gets one call
    if (throttled.count(p.pid) == 0) plan.throttle.push_back(p.pid);
  }
  for (const int32_t pid : throttled) {
    if (wanted.count(pid) == 0) plan.release.push_back(pid);
  }
  std::sort(plan.release.begin(), plan.release.end());
  return plan;
}

std::string ecoStatus(size_t throttledCount) {
  return "Throttled to E-cores: " + std::to_string(throttledCount) + " processes";
}

std::string ecoDryRunStatus(size_t candidateCount) {
  return "Would throttle: " + std::to_string(candidateCount) + " processes (dry run)";
}

std::string matchDryRunStatus(size_t candidateCount) {
  return "Match Charger: would consider " + std::to_string(candidateCount) +
         " processes (dry run)";
}

}  // namespace ww
