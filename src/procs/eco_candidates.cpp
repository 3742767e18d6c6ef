#include "procs/eco_candidates.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "procs/kept_apps.h"
#include "startup/globals.h"

namespace ww {
namespace {

// The table seen two ways, built from flat sorted index lists so that a
// tick costs a few allocations however many processes there are: by pid
// (the first record of a pid wins) and by parent (children in table order).
class TableIndex {
 public:
  explicit TableIndex(const ProcessTable& procs) : procs_(procs), byPid_(procs.size()), byParent_(procs.size()) {
    std::iota(byPid_.begin(), byPid_.end(), 0U);
    std::iota(byParent_.begin(), byParent_.end(), 0U);
    std::stable_sort(byPid_.begin(), byPid_.end(),
                     [&](uint32_t a, uint32_t b) { return procs[a].pid < procs[b].pid; });
    std::stable_sort(byParent_.begin(), byParent_.end(),
                     [&](uint32_t a, uint32_t b) { return procs[a].ppid < procs[b].ppid; });
  }

  // Index of the first record of this pid, or nothing.
  std::optional<uint32_t> record(int32_t pid) const {
    auto it = std::lower_bound(byPid_.begin(), byPid_.end(), pid,
                               [&](uint32_t i, int32_t p) { return procs_[i].pid < p; });
    if (it == byPid_.end() || procs_[*it].pid != pid) return std::nullopt;
    return *it;
  }

  // Indices of the records whose parent is this pid, in table order.
  std::pair<std::vector<uint32_t>::const_iterator, std::vector<uint32_t>::const_iterator> children(
      int32_t pid) const {
    auto lo = std::lower_bound(byParent_.begin(), byParent_.end(), pid,
                               [&](uint32_t i, int32_t p) { return procs_[i].ppid < p; });
    auto hi = std::upper_bound(lo, byParent_.end(), pid,
                               [&](int32_t p, uint32_t i) { return p < procs_[i].ppid; });
    return {lo, hi};
  }

 private:
  const ProcessTable& procs_;
  std::vector<uint32_t> byPid_;
  std::vector<uint32_t> byParent_;
};

}  // namespace

ProcessTable throttleCandidates(const ProcessTable& procs, Workspace& workspace, const Globals& g,
                                int32_t ownPid, const KeptSet* kept) {
  ProcessTable result;
  const auto front = workspace.frontmost();
  if (!front) return result;
  const int32_t frontPid = front->pid;

  std::vector<int32_t> stack;
  for (const RunningApp& app : workspace.running()) {
    if (app.policy != kRegular) continue;
    if (app.pid < 1 || app.pid == frontPid || app.pid == ownPid) continue;
    if (app.name && g.REALTIME_KEEP.count(*app.name) != 0) continue;
    if (kept && kept->keepsApp(app.pid)) continue;
    stack.push_back(app.pid);
  }
  if (stack.empty()) return result;

  const TableIndex index(procs);
  // Visited pids: a flag per first record for pids in the table, a short
  // list for the rest (roots the user does not own).
  std::vector<char> visitedRecord(procs.size(), 0);
  std::vector<int32_t> visitedOther;
  const auto firstVisit = [&](int32_t pid, std::optional<uint32_t> rec) {
    if (rec) return !std::exchange(visitedRecord[*rec], char{1});
    if (std::find(visitedOther.begin(), visitedOther.end(), pid) != visitedOther.end()) return false;
    visitedOther.push_back(pid);
    return true;
  };

  while (!stack.empty()) {
    const int32_t pid = stack.back();
    stack.pop_back();
    const auto rec = index.record(pid);
    if (!firstVisit(pid, rec)) continue;
    if (rec && g.PROTECTED.count(procs[*rec].name) == 0 &&
        !(kept && kept->processPids.contains(pid))) {
      result.push_back(procs[*rec]);
    }
    const auto [lo, hi] = index.children(pid);
    for (auto it = lo; it != hi; ++it) stack.push_back(procs[*it].pid);
  }
  return result;
}

}  // namespace ww
