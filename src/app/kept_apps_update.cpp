// The kept applications on the controller, once a second.
#include <algorithm>

#include "app/warden.h"
#include "procs/match_candidates.h"
#include "procs/never_slow.h"
#include "procs/process_table.h"

namespace ww {

void Warden::updateKeptApps(const ProcessTable& procs) {
  MediaActivity& media = platform().media();
  const std::optional<std::string> notice = media.notice();
  // The menu dump's dry run is a command: its output says enough.
  if (notice && notice != shownMediaNotice_ && !dryRun) {
    platform().systemLog().write("WattWarden: " + *notice);
  }
  shownMediaNotice_ = notice;
  const std::vector<MediaPid> uses = notice ? std::vector<MediaPid>{} : media.active();
  const std::vector<RunningApp> running = platform().workspace().running();
  // Read every second: a rule the command line stores holds from the next tick.
  const std::vector<std::string> rules = storedNeverSlow(*globals().store);
  KeptSet now = keptApps(procs, running, uses, globals().REALTIME_KEEP, rules,
                         platform().clock().now(), mediaMemory);
  // The duty set was chosen without whatever is kept since the last tick.
  const bool grew = now.appPids != kept.appPids || now.processPids != kept.processPids;
  kept = std::move(now);
  markNeverSlow(running, rules);
  if (grew) releaseKeptFromDuty(running);
}

void Warden::releaseKeptFromDuty(const std::vector<RunningApp>& running) {
  std::vector<ProcId>& duty = dutyState.dutySet;
  if (duty.empty() || (kept.appPids.empty() && kept.processPids.empty())) return;
  std::vector<std::string> keptDirs;
  for (const RunningApp& app : running) {
    if (kept.keepsApp(app.pid) && app.appDir) keptDirs.push_back(*app.appDir);
  }
  // What Match Charger's choice at the next cycle start would leave out
  // because it is kept leaves the duty set now, and the band with it.
  std::erase_if(duty, [&](const ProcId& member) {
    const int32_t pid = member.pid;
    bool keptNow = kept.keepsApp(pid) || kept.processPids.contains(pid);
    if (!keptNow && !keptDirs.empty()) {
      const std::optional<std::string> path = executablePath(platform().processes(), pid);
      keptNow = path && insideAppDirs(*path, keptDirs);
    }
    if (!keptNow) return false;
    if (throttled.contains(member)) {
      setBackground(platform().processes(), member, false);
      throttled.erase(member);
    }
    return true;
  });
}

}  // namespace ww
