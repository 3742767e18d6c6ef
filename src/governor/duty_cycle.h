// Match Charger's duty cycle and adaptive cap.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "governor/cap_flow.h"
#include "power/power.h"
#include "procs/proc.h"

namespace ww {

struct DutyState {
  double duty = 0;                    // fraction of the cycle in the background band
  int dutyPhase = 0;                  // 0..19
  bool dutyDemoted = false;           // the duty set is in the band now
  // In candidate order, each member with the start time it had when it was
  // chosen: a pid that names another process later is another member.
  std::vector<ProcId> dutySet;
  int dutyCount = 1;                  // wanted size of the duty set
  std::optional<double> effectiveCap; // adapted cap, W
  // The battery's flow since the last cap step, gathered while Match
  // Charger acts.
  CapFlow capFlow;
};

inline constexpr int kDutyPhases = 20;            // one fast tick each: a 2 s cycle
inline constexpr int kDutyUpdateEvery = 5;        // duty moves at phases 0, 5, 10, 15
inline constexpr double kDutyDeadbandW = 1.2;     // errors up to this leave duty alone
inline constexpr double kDutyGainPerW = 0.01;
inline constexpr double kRecruitAboveDuty = 0.97;
inline constexpr double kRecruitAboveErrorW = 1.0;
inline constexpr int kRecruitStep = 2;
inline constexpr double kShedBelowDuty = 0.05;
inline constexpr double kShedBelowErrorW = -4.0;
inline constexpr double kDefaultCapShare = 0.92;  // of the charger's rating
inline constexpr double kMaxCapShare = 0.98;
inline constexpr double kMinCapW = 10.0;
inline constexpr double kCapDownW = 2.0;
inline constexpr double kCapUpW = 1.0;
inline constexpr double kDischargingBelowW = -0.2;
inline constexpr double kChargingAboveW = 5.0;

// What a phase does to processes; the caller carries it out.
class DutyActuator {
 public:
  virtual ~DutyActuator() = default;
  // The current Match Charger candidates, best first. Asked only at a
  // cycle start.
  virtual std::vector<ProcId> candidatePids() = 0;
  // Moves one process into the background band or out of it, only while
  // its pid still names that process (the outcome does not matter
  // otherwise), and records it among the throttled processes or drops it
  // from them. A process found gone or its pid reused is dropped and
  // nothing is changed.
  virtual void setBand(const ProcId& p, bool background) = 0;
};

// The adapted cap, or the default share of the rating before the first
// cap step.
double dutyCap(const DutyState& s, int ratedW);

// How many phases of a cycle, from phase 0, the duty set spends in the band:
// duty × 20 to the nearest integer, halves away from zero.
int backgroundPhases(double duty);

// The duty law of one phase, whichever actuator carries it out: at an
// update phase `duty` moves by the error outside the deadband; at a cycle
// start the wanted count grows while saturated or shrinks while idle. The
// phase is not advanced.
void dutyLaw(DutyState& s, double error);

// The next duty set from the candidates, best first: the first `dutyCount`
// of them, `dutyCount` brought down to the number of candidates (at least 1).
std::vector<ProcId> nextDutySet(DutyState& s, const std::vector<ProcId>& candidates);

// One phase of the cycle against `error` = load − cap (positive: too much
// load). Outside a cycle start this is arithmetic plus, on a change of band,
// one setBand per duty-set member; it allocates nothing itself.
void dutyStep(DutyState& s, double error, DutyActuator& actuator);

// Ends duty-cycling: every member leaves the band; duty, the wanted count,
// the adapted cap and the flow gathered for it start over. The set and the
// phase are kept.
void releaseDuty(DutyState& s, DutyActuator& actuator);

// The cap after one gauge publication with the battery at `batteryW`
// (positive while charging).
double nextCap(std::optional<double> cap, int ratedW, double batteryW);

// The cap step at a gauge publication: the cap moves on the battery's mean
// flow since the last step (cap_flow.h), so that it sees whole duty cycles
// rather than whichever phase one moment caught; with no reading gathered,
// on `publicationBatteryW`. The window starts over.
void capStep(DutyState& s, int ratedW, double publicationBatteryW);

// What Match Charger is doing, for the status line: waiting for AC, missing
// the charger's rating, or acting with these figures.
struct ChargerMatchState {
  enum class Phase { kOffAc, kRatingUnknown, kActing };
  Phase phase = Phase::kOffAc;
  double load = 0;          // the live load estimate, W
  double cap = 0;           // the cap it holds the load to, W
  bool adaptedCap = false;  // the cap has moved off the default share
  double duty = 0;          // fraction of the cycle in the band
  int members = 0;          // processes in the duty set
  bool saturated = false;   // over the cap at full duty: recruiting more
};

// Match Charger's state against the last reading; `load` is the live load
// estimate.
ChargerMatchState chargerMatchState(const std::optional<Power>& lastPower, const DutyState& s,
                                    double load);

}  // namespace ww
