#include "governor/duty_cycle.h"

#include <algorithm>
#include <cmath>


namespace ww {
namespace {

// Whether the set holds this process: the pid with the same start time.
bool contains(const std::vector<ProcId>& set, const ProcId& p) {
  return std::find(set.begin(), set.end(), p) != set.end();
}

void moveDuty(DutyState& s, double error) {
  double duty = s.duty + kDutyGainPerW * error;
  if (std::isnan(duty)) duty = 0;
  s.duty = std::clamp(duty, 0.0, 1.0);
}

void adjustCount(DutyState& s, double error) {
  if (s.duty > kRecruitAboveDuty && error > kRecruitAboveErrorW) {
    s.dutyCount += kRecruitStep;
  } else if (s.duty < kShedBelowDuty && error < kShedBelowErrorW) {
    s.dutyCount = std::max(1, s.dutyCount - 1);
  }
}

// Takes the candidates afresh and makes the first `dutyCount` of them the
// duty set. Leavers go out of the band; joiners enter it when the set is in
// the band now, so that every member is in the band exactly while
// `dutyDemoted` holds.
void renewSet(DutyState& s, DutyActuator& actuator) {
  std::vector<ProcId> next = nextDutySet(s, actuator.candidatePids());
  for (const ProcId& p : s.dutySet) {
    if (!contains(next, p)) actuator.setBand(p, false);
  }
  if (s.dutyDemoted) {
    for (const ProcId& p : next) {
      if (!contains(s.dutySet, p)) actuator.setBand(p, true);
    }
  }
  s.dutySet = std::move(next);
}

}  // namespace

double dutyCap(const DutyState& s, int ratedW) {
  return s.effectiveCap.value_or(kDefaultCapShare * static_cast<double>(ratedW));
}

int backgroundPhases(double duty) { return static_cast<int>(std::lround(duty * kDutyPhases)); }

void dutyLaw(DutyState& s, double error) {
  if (s.dutyPhase % kDutyUpdateEvery == 0 && std::abs(error) > kDutyDeadbandW) {
    moveDuty(s, error);
  }
  if (s.dutyPhase == 0) adjustCount(s, error);
}

std::vector<ProcId> nextDutySet(DutyState& s, const std::vector<ProcId>& candidates) {
  const int available = std::max<int>(1, static_cast<int>(candidates.size()));
  s.dutyCount = std::min(s.dutyCount, available);
  const size_t take = std::min(candidates.size(), static_cast<size_t>(s.dutyCount));
  return {candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(take)};
}

void dutyStep(DutyState& s, double error, DutyActuator& actuator) {
  dutyLaw(s, error);
  if (s.dutyPhase == 0) renewSet(s, actuator);
  const bool inBand = s.dutyPhase < backgroundPhases(s.duty);
  if (inBand != s.dutyDemoted) {
    s.dutyDemoted = inBand;
    for (const ProcId& p : s.dutySet) actuator.setBand(p, inBand);
  }
  s.dutyPhase = (s.dutyPhase + 1) % kDutyPhases;
}

void releaseDuty(DutyState& s, DutyActuator& actuator) {
  s.dutyCount = 1;
  s.effectiveCap.reset();
  s.capFlow = CapFlow{};
  for (const ProcId& p : s.dutySet) actuator.setBand(p, false);
  s.dutyDemoted = false;
  s.duty = 0;
}

double nextCap(std::optional<double> cap, int ratedW, double batteryW) {
  const double rated = static_cast<double>(ratedW);
  double next = cap.value_or(kDefaultCapShare * rated);
  if (batteryW < kDischargingBelowW) {
    next -= kCapDownW;
  } else if (batteryW > kChargingAboveW) {
    next += kCapUpW;
  }
  next = std::max(next, kMinCapW);
  return std::min(next, kMaxCapShare * rated);
}

void capStep(DutyState& s, int ratedW, double publicationBatteryW) {
  const double flow = meanFlow(s.capFlow).value_or(publicationBatteryW);
  s.effectiveCap = nextCap(s.effectiveCap, ratedW, flow);
  s.capFlow = CapFlow{};
}

ChargerMatchState chargerMatchState(const std::optional<Power>& lastPower, const DutyState& s,
                                    double load) {
  ChargerMatchState state;
  if (!lastPower || !lastPower->acAttached) return state;
  if (!lastPower->adapter) {
    state.phase = ChargerMatchState::Phase::kRatingUnknown;
    return state;
  }
  state.phase = ChargerMatchState::Phase::kActing;
  state.load = load;
  state.cap = dutyCap(s, lastPower->adapter->ratedW);
  state.adaptedCap = s.effectiveCap.has_value();
  state.duty = s.duty;
  state.members = static_cast<int>(s.dutySet.size());
  state.saturated = state.cap + 1.0 < load && s.duty > kRecruitAboveDuty;
  return state;
}

}  // namespace ww
