#include "procs/match_candidates.h"

#include <algorithm>
#include <optional>

#include "procs/kept_apps.h"
#include "startup/globals.h"
#include "util/path_within.h"
#include "procs/process_table.h"

namespace ww {

MatchExclusions matchExclusions(const RunningApp& front, const std::vector<RunningApp>& running,
                                const std::unordered_set<std::string>& realtimeKeep,
                                int32_t ownPid, const KeptSet* kept) {
  MatchExclusions ex;
  ex.pids.insert(ownPid);
  ex.pids.insert(front.pid);
  if (front.appDir) ex.appDirs.push_back(*front.appDir);
  for (const RunningApp& app : running) {
    const bool named = app.name && realtimeKeep.count(*app.name) != 0;
    if (!named && !(kept && kept->keepsApp(app.pid))) continue;
    if (app.pid >= 1) ex.pids.insert(app.pid);
    if (app.appDir) ex.appDirs.push_back(*app.appDir);
  }
  if (kept) {
    for (const int32_t pid : kept->processPids) ex.pids.insert(pid);
  }
  return ex;
}

bool insideAppDirs(std::string_view path, const std::vector<std::string>& appDirs) {
  for (const std::string& dir : appDirs) {
    if (isWithinDirectory(path, dir)) return true;
  }
  return false;
}

ProcessTable matchCandidates(const ProcessTable& procs,
                             const std::unordered_map<int32_t, double>& pidWatts,
                             Workspace& workspace, ProcessSource& source, const Globals& g,
                             int32_t ownPid, const KeptSet* kept) {
  const std::optional<RunningApp> front = workspace.frontmost();
  if (!front) return {};
  const std::vector<RunningApp> running = workspace.running();
  const MatchExclusions ex = matchExclusions(*front, running, g.REALTIME_KEEP, ownPid, kept);

  struct Kept {
    const Proc* proc;
    double watts;
  };
  std::vector<Kept> tools;
  std::vector<Kept> appExecutables;
  std::unordered_set<int32_t> seen;
  for (const Proc& p : procs) {
    if (ex.pids.count(p.pid) != 0 || g.PROTECTED.count(p.name) != 0) continue;
    const auto w = pidWatts.find(p.pid);
    if (w == pidWatts.end() || !(w->second > kMatchMinWatts)) continue;
    // One read serves both the directory test and the split.
    const std::optional<std::string> path = executablePath(source, p.pid);
    if (path && insideAppDirs(*path, ex.appDirs)) continue;
    if (!seen.insert(p.pid).second) continue;
    const bool app = path && workspace.isAppExecutable(*path, running);
    (app ? appExecutables : tools).push_back({&p, w->second});
  }

  const auto heavierFirst = [](const Kept& a, const Kept& b) { return a.watts > b.watts; };
  std::stable_sort(tools.begin(), tools.end(), heavierFirst);
  std::stable_sort(appExecutables.begin(), appExecutables.end(), heavierFirst);
  ProcessTable result;
  result.reserve(tools.size() + appExecutables.size());
  for (const Kept& k : tools) result.push_back(*k.proc);
  for (const Kept& k : appExecutables) result.push_back(*k.proc);
  return result;
}

}  // namespace ww
