// The governor's one-second tick and the release of everything it changed.
#include "app/governor_text.h"
#include "app/warden.h"
#include "governor/eco_pass.h"
#include "procs/process_table.h"

namespace ww {

void Warden::updateThrottling() {
  if (!followDesktopSession()) return;
  throttlingPass();
  // What keeps the governor from knowing the front application takes the
  // status line while it lasts.
  if (shownNotice_ && !shownNotice_->empty()) {
    listItem.title = *shownNotice_;
    if (listItem.title[0] >= 'a' && listItem.title[0] <= 'z') listItem.title[0] -= 'a' - 'A';
  }
}

void Warden::throttlingPass() {
  const ProcessTable procs = snapshot(platform().processes());
  updateTopConsumers(procs);
  updateKeptApps(procs);

  if (eco) {
    if (dryRun) {
      listItem.title = ecoDryRunStatus(throttleCandidates(procs).size());
      return;
    }
    const EcoPlan plan = planEcoPass(throttleCandidates(procs), throttled);
    for (const ProcId& p : plan.throttle) {
      // A refusal leaves the pid out; the next tick tries again.
      if (setBackground(platform().processes(), p, true).ok()) throttled.insert(p);
    }
    // A release that finds the pid gone or naming another process (ESRCH)
    // changes nothing; the pid leaves the set all the same.
    for (const ProcId& p : plan.release) {
      setBackground(platform().processes(), p, false);
      throttled.erase(p);
    }
    listItem.title = ecoStatus(throttled.size(), bandKindOf(platform().processes().bandMechanism()));
    return;
  }

  if (matchCharger) {
    if (dryRun) {
      listItem.title = matchDryRunStatus(matchCandidates(procs).size());
      return;
    }
    runChargerMatch(procs);
    return;
  }

  listItem.title = kIdleStatus;
}

void Warden::restoreAll() {
  // By ascending pid, each only while it names the process that was put in.
  for (const ProcId& p : throttled.ids()) {
    setBackground(platform().processes(), p, false);
  }
  throttled.clear();
}

}  // namespace ww
