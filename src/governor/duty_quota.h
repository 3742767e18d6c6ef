// Match Charger's smooth actuator: instead of moving the duty set into the
// band and out of it by phases, every member stays in the band with a CPU
// quota that follows the duty, and the kernel spreads the slowing over its
// own short period. The duty law (duty_cycle.h) is the same for both.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "governor/duty_cycle.h"

namespace ww {

// Quotas are written in steps of this many CPUs (a hundredth of one CPU,
// about 0.04 W of a busy core): a duty that moved less changes nothing.
inline constexpr double kQuotaStepCpus = 0.01;

// The quota law. `rateCpus` is the member's own rate while nobody held it
// down, `budgetCpus` its part of the band's fixed budget (the whole budget
// when no other member shares its process tree). At duty 0 the member keeps
// its own rate, at duty 1 its part of the budget, and in between its excess
// over the budget shrinks with the square of what is left of the duty:
//   quota = budget + (1 - duty)^2 * max(0, rate - budget)
// The CPU taken away, duty * (2 - duty) * (rate - budget), grows twice as
// fast per unit of duty as the phases' average near duty 0 and as fast at
// duty 0.5, and half as fast near duty 1: a fresh excess (a job starts, the
// duty is low) is taken back sooner, so fewer gauge windows see the battery
// drain and the cap steps down less often, and the approach to the budget,
// where the set saturates and recruits, is gentle. A member that ran below
// the budget keeps the budget: the band would give it that much, and a
// process caught idle must not be held below it once it wakes up.
double quotaFor(double duty, double rateCpus, double budgetCpus);

// The duty at which a set whose members exceed the budget by `excessAfter`
// CPUs in all gives up as much CPU as a set exceeding it by `excessBefore`
// gave up at `duty`: (1 - (1 - duty)^2) * excess is what the quota law takes
// away. When the set changes at a cycle start the duty carries over this way,
// so that a change of members moves no load by itself: a leaver runs free
// again while the others take up its part, and after recruiting (the old set
// saturated, duty near 1) the larger set starts where the smaller one left
// off instead of dropping every joiner straight to the budget. Without an
// excess before or after the change the duty stays: the first members of a
// hold take the duty the law has reached meanwhile.
double dutyTakingTheSame(double duty, double excessBefore, double excessAfter);

// The quota as written: to the nearest step, at least one step.
double quantiseQuota(double cpus);

// One member held under a quota.
struct QuotaMember {
  int32_t pid = 0;
  double rateCpus = 0;           // its own rate when it joined, kept while held
  int32_t application = 0;       // the process tree it belongs to (QuotaActuator::applicationOf)
  double budgetCpus = 0.25;      // its part of the band's budget, set at each cycle start
  std::optional<double> written; // the quota last written; nothing before the first
  std::optional<uint64_t> startTicks;  // when the process started (ProcId)

  ProcId id() const { return {pid, startTicks}; }
};

struct QuotaHold {
  // The members of the duty set held in the band, in the set's order. A
  // member whose rate is not known yet is not held until it is.
  std::vector<QuotaMember> members;
};

// What the quota actuator does to processes; the caller carries it out.
// setBand(pid, false) releases a member (leaving the band undoes its quota).
class QuotaActuator : public DutyActuator {
 public:
  // The CPU rate, in CPUs, of the member and of its descendants outside the
  // other members of `set`, measured while it was not held down; nothing
  // while it is not known. Asked only at a cycle start, for joiners.
  virtual std::optional<double> unheldRate(const ProcId& p, const std::vector<ProcId>& set) = 0;
  // The band's fixed budget, in CPUs. Asked only at a cycle start.
  virtual double budgetCpus() = 0;
  // The process tree `pid` belongs to, named by its topmost process. The
  // band's group for a process (its application's) lies within one tree, so
  // members of different trees never share a group, and members of one tree
  // share the budget: whatever the band's grouping, a group is never given
  // more than the budget at duty 1. Asked only at a cycle start.
  virtual int32_t applicationOf(int32_t pid) = 0;
  // Holds one process in the band with this quota (entering it the first
  // time), only while its pid still names that process, and records it
  // among the throttled processes (dropped from them when it is gone or
  // its pid reused).
  virtual void setQuota(const ProcId& p, double cpus) = 0;
};

// One phase of the cycle with the quota actuator against `error` = load −
// cap. The duty law runs as with the phases. At a cycle start the set is
// renewed: leavers are released, joiners whose rate is known are held.
// Then every member whose quota changed is written once. Outside a cycle
// start this is arithmetic and those writes; it allocates nothing.
// `dutyDemoted` holds exactly while some member is held.
void quotaStep(DutyState& s, QuotaHold& h, double error, QuotaActuator& actuator);

// Releases every held member, leaving the duty law's state alone (switching
// actuators; releaseDuty is the full reset and also empties the hold).
void releaseQuotaHold(DutyState& s, QuotaHold& h, DutyActuator& actuator);

}  // namespace ww
