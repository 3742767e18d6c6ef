#include "procs/kept_apps.h"

#include <algorithm>

namespace ww {
namespace {

// Of two media uses at once, the one that says more about the user.
KeepReason stronger(KeepReason a, KeepReason b) { return std::min(a, b); }

void remember(std::unordered_map<int32_t, MediaMemory::Seen>& seen, int32_t pid,
              KeepReason reason, TimePoint now) {
  auto [it, inserted] = seen.try_emplace(pid, MediaMemory::Seen{reason, now});
  if (inserted) return;
  // The first sighting this tick replaces what an earlier tick saw; later
  // ones this tick only strengthen it.
  if (it->second.at != now) {
    it->second = {reason, now};
  } else {
    it->second.reason = stronger(it->second.reason, reason);
  }
}

void forgetOld(std::unordered_map<int32_t, MediaMemory::Seen>& seen, TimePoint now) {
  std::erase_if(seen, [&](const auto& kv) { return now - kv.second.at > kMediaGrace; });
}

}  // namespace

std::string_view keepReasonText(KeepReason reason) {
  switch (reason) {
    case KeepReason::kUserRule: return "your rule";
    case KeepReason::kRealtimeName: return "a call or media application";
    case KeepReason::kCamera: return "camera in use";
    case KeepReason::kCall: return "on a call (microphone)";
    case KeepReason::kPlayingVideo: return "playing video";
    case KeepReason::kPlayingAudio: return "playing audio";
  }
  return "playing audio";
}

KeepReason reasonOfUse(MediaUse use) {
  switch (use) {
    case MediaUse::kPlayback: return KeepReason::kPlayingAudio;
    case MediaUse::kCapture: return KeepReason::kCall;
    case MediaUse::kCamera: return KeepReason::kCamera;
    case MediaUse::kIdleInhibitor: return KeepReason::kPlayingVideo;
  }
  return KeepReason::kPlayingAudio;
}

KeptSet keptApps(const ProcessTable& procs, const std::vector<RunningApp>& running,
                 const std::vector<MediaPid>& media,
                 const std::unordered_set<std::string>& realtimeKeep,
                 const std::vector<std::string>& rules, TimePoint now, MediaMemory& memory) {
  // Parent and short name by pid (the first record of a pid wins).
  std::unordered_map<int32_t, const Proc*> byPid;
  if (!media.empty() || !memory.procs.empty()) {
    byPid.reserve(procs.size());
    for (const Proc& p : procs) byPid.try_emplace(p.pid, &p);
  }
  PidSet appPidsRunning;
  if (!media.empty() || !memory.procs.empty()) {
    appPidsRunning.reserve(running.size());
    for (const RunningApp& app : running) {
      if (app.pid >= 1) appPidsRunning.insert(app.pid);
    }
  }

  for (const MediaPid& m : media) {
    const KeepReason reason = reasonOfUse(m.use);
    const bool inTable = byPid.count(m.pid) != 0;
    if (!inTable && !appPidsRunning.contains(m.pid)) continue;
    remember(memory.procs, m.pid, reason, now);
    // Up the ancestry: every running application on the way keeps it. The
    // step count ends a walk through parent links that form a cycle.
    int32_t pid = m.pid;
    for (size_t steps = 0; pid >= 1 && steps <= procs.size(); ++steps) {
      if (appPidsRunning.contains(pid)) remember(memory.apps, pid, reason, now);
      const auto it = byPid.find(pid);
      if (it == byPid.end()) break;
      pid = it->second->ppid;
    }
  }
  forgetOld(memory.apps, now);
  forgetOld(memory.procs, now);

  KeptSet kept;
  for (const RunningApp& app : running) {
    if (app.pid < 1) continue;
    std::optional<KeepReason> reason;
    if (app.name && std::find(rules.begin(), rules.end(), *app.name) != rules.end()) {
      reason = KeepReason::kUserRule;
    } else if (app.name && realtimeKeep.count(*app.name) != 0) {
      reason = KeepReason::kRealtimeName;
    } else if (const auto it = memory.apps.find(app.pid); it != memory.apps.end()) {
      reason = it->second.reason;
    }
    if (!reason) continue;
    // One line per application, as the window system may list one twice.
    if (!kept.appPids.insert(app.pid)) continue;
    kept.entries.push_back({app.pid, app.name.value_or(""), *reason, true});
  }

  std::vector<int32_t> lone;
  for (const auto& [pid, seen] : memory.procs) {
    kept.processPids.insert(pid);
    // Processes inside a kept application's tree are told under it.
    bool underApp = false;
    int32_t up = pid;
    for (size_t steps = 0; up >= 1 && steps <= procs.size(); ++steps) {
      if (appPidsRunning.contains(up)) {
        underApp = true;
        break;
      }
      const auto it = byPid.find(up);
      if (it == byPid.end()) break;
      up = it->second->ppid;
    }
    if (!underApp) lone.push_back(pid);
  }
  std::sort(lone.begin(), lone.end());
  for (const int32_t pid : lone) {
    // One that has ended is no longer worth a line.
    const auto it = byPid.find(pid);
    if (it == byPid.end()) continue;
    kept.entries.push_back({pid, it->second->name, memory.procs[pid].reason, false});
  }
  return kept;
}

}  // namespace ww
