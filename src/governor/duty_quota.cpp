#include "governor/duty_quota.h"

#include <algorithm>
#include <cmath>

namespace ww {
namespace {

const QuotaMember* findMember(const std::vector<QuotaMember>& members, const ProcId& p) {
  const auto it = std::find_if(members.begin(), members.end(),
                               [&p](const QuotaMember& m) { return m.id() == p; });
  return it == members.end() ? nullptr : &*it;
}

bool contains(const std::vector<ProcId>& set, const ProcId& p) {
  return std::find(set.begin(), set.end(), p) != set.end();
}

// The excess over the budget the members would run at unheld, in CPUs.
double excessOf(const std::vector<QuotaMember>& members) {
  double total = 0;
  for (const QuotaMember& m : members) total += std::max(0.0, m.rateCpus - m.budgetCpus);
  return total;
}

bool sameHold(const std::vector<QuotaMember>& a, const std::vector<QuotaMember>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const QuotaMember& x, const QuotaMember& y) {
                      return x.id() == y.id() && x.budgetCpus == y.budgetCpus;
                    });
}

void renewHold(DutyState& s, QuotaHold& h, QuotaActuator& actuator) {
  std::vector<ProcId> next = nextDutySet(s, actuator.candidatePids());
  const double budget = std::max(kQuotaStepCpus, actuator.budgetCpus());
  for (const QuotaMember& m : h.members) {
    if (!contains(next, m.id())) actuator.setBand(m.id(), false);
  }
  std::vector<QuotaMember> held;
  held.reserve(next.size());
  for (const ProcId& p : next) {
    if (const QuotaMember* m = findMember(h.members, p)) {
      held.push_back(*m);
    } else if (const std::optional<double> rate = actuator.unheldRate(p, next)) {
      held.push_back({p.pid, std::max(0.0, *rate), 0, budget, std::nullopt, p.startTicks});
    }
  }
  // The members of one tree share the budget alike.
  for (QuotaMember& m : held) m.application = actuator.applicationOf(m.pid);
  for (QuotaMember& m : held) {
    const auto sharing = std::count_if(held.begin(), held.end(), [&m](const QuotaMember& o) {
      return o.application == m.application;
    });
    m.budgetCpus = budget / static_cast<double>(sharing);
  }
  if (!sameHold(h.members, held)) {
    s.duty = dutyTakingTheSame(s.duty, excessOf(h.members), excessOf(held));
  }
  h.members = std::move(held);
  s.dutySet = std::move(next);
}

}  // namespace

double quotaFor(double duty, double rateCpus, double budgetCpus) {
  const double d = std::isnan(duty) ? 0.0 : std::clamp(duty, 0.0, 1.0);
  const double excess = std::max(0.0, rateCpus - budgetCpus);
  const double left = 1.0 - d;
  return budgetCpus + left * left * excess;
}

double dutyTakingTheSame(double duty, double excessBefore, double excessAfter) {
  if (!(excessAfter > 0) || !(excessBefore > 0)) return duty;
  const double d = std::isnan(duty) ? 0.0 : std::clamp(duty, 0.0, 1.0);
  const double share = (1.0 - (1.0 - d) * (1.0 - d)) * excessBefore / excessAfter;
  if (share >= 1.0) return 1.0;
  return 1.0 - std::sqrt(1.0 - share);
}

double quantiseQuota(double cpus) {
  if (std::isnan(cpus)) return kQuotaStepCpus;
  return std::max(1.0, std::round(cpus / kQuotaStepCpus)) * kQuotaStepCpus;
}

void quotaStep(DutyState& s, QuotaHold& h, double error, QuotaActuator& actuator) {
  dutyLaw(s, error);
  if (s.dutyPhase == 0) renewHold(s, h, actuator);
  for (QuotaMember& m : h.members) {
    const double quota = quantiseQuota(quotaFor(s.duty, m.rateCpus, m.budgetCpus));
    if (m.written && *m.written == quota) continue;
    actuator.setQuota(m.id(), quota);
    m.written = quota;
  }
  s.dutyDemoted = !h.members.empty();
  s.dutyPhase = (s.dutyPhase + 1) % kDutyPhases;
}

void releaseQuotaHold(DutyState& s, QuotaHold& h, DutyActuator& actuator) {
  for (const QuotaMember& m : h.members) actuator.setBand(m.id(), false);
  h.members.clear();
  s.dutyDemoted = false;
}

}  // namespace ww
