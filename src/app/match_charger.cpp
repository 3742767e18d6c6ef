// Match Charger on the controller: the fast tick and when its timer runs, the
// power tick's readings for the cap and its cap step, the release and the
// status line.
#include <vector>

#include "app/warden.h"
#include "governor/duty_cycle.h"
#include "governor/fast_tick_need.h"
#include "governor/live_load.h"
#include "procs/match_candidates.h"
#include "procs/process_table.h"

namespace ww {
namespace {

// Carries a phase's effects out on the machine and in `throttled`.
class WardenDuty final : public DutyActuator {
 public:
  explicit WardenDuty(Warden& w) : w_(w) {}

  std::vector<int32_t> candidatePids() override {
    const ProcessTable candidates = w_.matchCandidates(snapshot(w_.platform().processes()));
    std::vector<int32_t> pids;
    pids.reserve(candidates.size());
    for (const Proc& p : candidates) pids.push_back(p.pid);
    return pids;
  }

  void setBand(int32_t pid, bool background) override {
    setBackground(w_.platform().processes(), w_.globals(), pid, background);
    if (background) {
      w_.throttled.insert(pid);
    } else {
      w_.throttled.erase(pid);
    }
  }

 private:
  Warden& w_;
};

}  // namespace

void Warden::fastTick() {
  const bool sampled = samplingStep();
  if (matchCharger && lastPower && lastPower->acAttached && lastPower->adapter) {
    if (sampled) noteFlowSample(dutyState.capFlow, live.lastSampleW);
    const double error = controlLoad(live) - dutyCap(dutyState, lastPower->adapter->ratedW);
    WardenDuty actuator(*this);
    dutyStep(dutyState, error, actuator);
    return;
  }
  if (dutyState.dutyDemoted) releaseDuty();
  // Once the release is done, nothing may be left for the next tick.
  followFastTickNeed();
}

void Warden::releaseDuty() {
  WardenDuty actuator(*this);
  ww::releaseDuty(dutyState, actuator);
}

void Warden::followFastTickNeed() {
  if (timerHost_ == nullptr || !fastTimer) return;
  const bool needed = fastTickNeeded({.energyMeter = soc.available(),
                                      .matchCharger = matchCharger,
                                      .dutyDemoted = dutyState.dutyDemoted});
  if (needed == fastTimerActive_) return;
  fastTimerActive_ = needed;
  timerHost_->setTimerActive(*fastTimer, needed);
}

namespace {

bool capActs(bool matchCharger, const Power& reading) {
  return matchCharger && reading.acAttached && reading.adapter;
}

}  // namespace

void Warden::noteCapReading(const Power& reading) {
  if (!capActs(matchCharger, reading)) return;
  noteFlowReading(dutyState.capFlow, reading.batteryW, live.lastSampleW);
}

void Warden::capStep(const Power& reading) {
  if (!capActs(matchCharger, reading)) return;
  ww::capStep(dutyState, reading.adapter->ratedW, reading.batteryW);
}

void Warden::runChargerMatch(const ProcessTable& /*procs*/) {
  listItem.title = chargerMatchStatus(lastPower, dutyState, liveLoadEstimate(live));
}

ProcessTable Warden::matchCandidates(const ProcessTable& procs) {
  return ww::matchCandidates(procs, top.pidWatts, platform().workspace(), platform().processes(),
                             globals(), platform().processes().ownPid(), &kept);
}

}  // namespace ww
