#include "procs/eco_candidates.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/globals.h"

namespace ww {

ProcessTable throttleCandidates(const ProcessTable& procs, Workspace& workspace, const Globals& g,
                                int32_t ownPid) {
  ProcessTable result;
  const auto front = workspace.frontmost();
  if (!front) return result;
  const int32_t frontPid = front->pid;

  std::unordered_map<int32_t, std::vector<int32_t>> children;
  std::unordered_map<int32_t, const Proc*> byPid;
  children.reserve(procs.size());
  byPid.reserve(procs.size());
  for (const Proc& p : procs) {
    children[p.ppid].push_back(p.pid);
    byPid.try_emplace(p.pid, &p);
  }

  std::vector<int32_t> stack;
  for (const RunningApp& app : workspace.running()) {
    if (app.policy != kRegular) continue;
    if (app.pid < 1 || app.pid == frontPid || app.pid == ownPid) continue;
    if (app.name && g.REALTIME_KEEP.count(*app.name) != 0) continue;
    stack.push_back(app.pid);
  }

  std::unordered_set<int32_t> visited;
  while (!stack.empty()) {
    const int32_t pid = stack.back();
    stack.pop_back();
    if (!visited.insert(pid).second) continue;
    if (auto it = byPid.find(pid); it != byPid.end() && g.PROTECTED.count(it->second->name) == 0) {
      result.push_back(*it->second);
    }
    if (auto it = children.find(pid); it != children.end()) {
      stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
  }
  return result;
}

}  // namespace ww
