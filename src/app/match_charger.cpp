// Match Charger on the controller: the fast tick and when its timer runs, the
// power tick's readings for the cap and its cap step, the release and the
// status line.
#include <cerrno>
#include <vector>

#include "app/governor_text.h"
#include "app/warden.h"
#include "governor/duty_cycle.h"
#include "governor/duty_quota.h"
#include "governor/fast_tick_need.h"
#include "governor/live_load.h"
#include "procs/match_candidates.h"
#include "procs/process_table.h"

namespace ww {
namespace {

// Carries a phase's effects out on the machine and in `throttled`. With
// `measure` the cycle start's listing also measures the CPU rates the quota
// actuator needs, from the same reads.
class WardenDuty final : public QuotaActuator {
 public:
  explicit WardenDuty(Warden& w, bool measure = false) : w_(w), measure_(measure) {}

  std::vector<ProcId> candidatePids() override {
    ProcessTable table;
    if (measure_) {
      std::vector<CpuTicksSample> ticks;
      table = snapshot(w_.platform().processes(), ticks);
      w_.unheldRates.observe(ticks, seconds(w_.platform().clock().now().time_since_epoch()),
                             w_.throttled.pids());
    } else {
      table = snapshot(w_.platform().processes());
    }
    const ProcessTable candidates = measure_ ? rankedUnheld(table) : w_.matchCandidates(table);
    std::vector<ProcId> ids;
    ids.reserve(candidates.size());
    for (const Proc& p : candidates) ids.push_back(p.id());
    return ids;
  }

  void setBand(const ProcId& p, bool background) override {
    const SysResult r = setBackground(w_.platform().processes(), p, background);
    // Gone, or its pid names another process now: whatever holds the pid
    // is not ours.
    if (background && r.error != ESRCH) {
      w_.throttled.insert(p);
    } else {
      w_.throttled.erase(p);
    }
  }

  // The candidates with each held member weighed by the power it would draw
  // unheld: its measured power scaled by its own rate unheld over the rate
  // it ran at in the last window. Held down, a member measures light, and ranked by
  // that it would leave the set at the next cycle start (or fall under the
  // candidates' floor), run free for a cycle and come back, which swings the
  // load by its whole excess. Called after the listing has been taken in.
  ProcessTable rankedUnheld(const ProcessTable& table) {
    std::unordered_map<int32_t, double> watts = w_.top.pidWatts;
    for (const QuotaMember& m : w_.quotaHold.members) {
      const auto it = watts.find(m.pid);
      const std::optional<double> own = w_.unheldRates.rate(m.pid);
      const std::optional<double> recent = w_.unheldRates.recentRate(m.pid);
      if (it == watts.end() || !own || !recent || *recent <= 0) continue;
      const double unheld = *own / *recent;
      if (unheld > 1.0) it->second *= unheld;
    }
    return ww::matchCandidates(table, watts, w_.platform().workspace(), w_.platform().processes(),
                               w_.globals(), w_.platform().processes().ownPid());
  }

  std::optional<double> unheldRate(const ProcId& p, const std::vector<ProcId>& set) override {
    std::vector<int32_t> others;
    others.reserve(set.size());
    for (const ProcId& o : set) {
      if (o.pid != p.pid) others.push_back(o.pid);
    }
    return w_.unheldRates.treeRate(p.pid, others);
  }

  double budgetCpus() override { return w_.globals().cpuBudgetPercent / 100.0; }

  int32_t applicationOf(int32_t pid) override { return w_.unheldRates.topOf(pid); }

  void setQuota(const ProcId& p, double cpus) override {
    if (setBandQuota(w_.platform().processes(), p, cpus).error == ESRCH) {
      w_.throttled.erase(p);
      return;
    }
    w_.throttled.insert(p);
    w_.unheldRates.markHeld(p.pid);
  }

 private:
  Warden& w_;
  bool measure_;
};

// Lets go of the duty set the way the actuator that holds it took it, and
// leaves the duty law's state alone.
void releaseHeldSet(DutyState& s, QuotaHold& h, MatchActuator acting, DutyActuator& actuator) {
  if (acting == MatchActuator::kQuota) {
    releaseQuotaHold(s, h, actuator);
  } else if (s.dutyDemoted) {
    for (const ProcId& p : s.dutySet) actuator.setBand(p, false);
    s.dutyDemoted = false;
  }
}

}  // namespace

void Warden::fastTick() {
  const bool sampled = samplingStep();
  if (matchCharger && lastPower && lastPower->acAttached && lastPower->adapter) {
    if (sampled) noteFlowSample(dutyState.capFlow, live.lastSampleW);
    const double error = controlLoad(live) - dutyCap(dutyState, lastPower->adapter->ratedW);
    // A change of actuator waits for the cycle start: the old one lets go
    // of the set, the new one takes it from there.
    if (dutyState.dutyPhase == 0) {
      const MatchActuator wanted = runningActuator();
      if (wanted != acting_) {
        WardenDuty release(*this);
        releaseHeldSet(dutyState, quotaHold, acting_, release);
        // Rates measured before may span the other actuator's holds.
        unheldRates = UnheldRates{};
        acting_ = wanted;
      }
    }
    if (acting_ == MatchActuator::kQuota) {
      WardenDuty actuator(*this, /*measure=*/dutyState.dutyPhase == 0);
      quotaStep(dutyState, quotaHold, error, actuator);
    } else {
      WardenDuty actuator(*this);
      dutyStep(dutyState, error, actuator);
    }
    return;
  }
  if (dutyState.dutyDemoted) releaseDuty();
  // Once the release is done, nothing may be left for the next tick.
  followFastTickNeed();
}

void Warden::releaseDuty() {
  WardenDuty actuator(*this);
  // The quota's members are members of the duty set: its release takes
  // them out of the band, which undoes their quotas.
  ww::releaseDuty(dutyState, actuator);
  quotaHold.members.clear();
  // What ran meanwhile (Eco Mode, another hold) would blur the next rates.
  unheldRates = UnheldRates{};
}

MatchActuator Warden::runningActuator() {
  if (matchActuator != MatchActuator::kQuota) return MatchActuator::kPhases;
  return runningMatchActuator(matchActuator, platform().processes().bandQuotaAvailable());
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
  listItem.title = chargerMatchStatus(chargerMatchState(lastPower, dutyState, liveLoadEstimate(live)));
}

ProcessTable Warden::matchCandidates(const ProcessTable& procs) {
  return ww::matchCandidates(procs, top.pidWatts, platform().workspace(), platform().processes(),
                             globals(), platform().processes().ownPid(), &kept);
}

}  // namespace ww
