// One way of giving a process in the background band a CPU budget: through
// cgroupfs or through the user's systemd manager. BandBudget (band_budget.h)
// picks one, journals every change and calls these.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/band/band_journal.h"

namespace ww::lnx {

class BudgetMechanism {
 public:
  virtual ~BudgetMechanism() = default;

  // "through cgroup v1 (/sys/fs/cgroup/cpu)"
  virtual std::string describe() const = 0;

  // The entry that giving `process` a budget would make, given what the
  // journal holds already (a process whose parent's group carries a budget
  // joins it); nothing when this process cannot have one here. Changes
  // nothing but may read.
  virtual std::optional<JournalEntry> plan(const ProcessStamp& process, const Journal& journal) = 0;

  // Why `process` keeps no budget here though the mechanism works: it sits
  // under limits a group of ours would take it out of. plan() declines it.
  virtual std::optional<std::string> declines(const ProcessStamp& process) {
    (void)process;
    return std::nullopt;
  }

  // Before a planned entry is journalled: records in `journal` what apply()
  // will change beyond the entry itself (a controller it switches on).
  virtual void prepare(const JournalEntry& entry, Journal& journal) {
    (void)entry;
    (void)journal;
  }
  // After releases: undoes what prepare() recorded once nothing of this
  // mechanism's is left, and drops those records from `journal`. Whether
  // `journal` changed.
  virtual bool settle(Journal& journal) {
    (void)journal;
    return false;
  }

  // Carries out a planned entry (already in `journal`, which is written).
  // False when the system refused; what was done is then taken back.
  virtual bool apply(const JournalEntry& entry, const Journal& journal) = 0;

  // Undoes an entry. `processMatches`: the pid still names the process the
  // entry was made for (otherwise the process is left alone); `lastOfGroup`:
  // no other entry shares its group, so the group's budget goes too.
  virtual void release(const JournalEntry& entry, bool processMatches, bool lastOfGroup) = 0;

  // Budgets of ours that no journal entry accounts for (a lost journal);
  // released by --restore-all. The number of groups released.
  virtual size_t sweepUnjournalled(const Journal&) { return 0; }

  // Match Charger's smooth actuator: the value a quota of `cpus` CPUs takes
  // in this mechanism's own unit (see quotaUsecPerPeriod and
  // quotaUsecPerSecond), and the one write that gives an entry's group that
  // quota. 0 or the error number; ENOTSUP where the mechanism has none.
  virtual uint64_t quotaFor(double cpus) const { return quotaUsecPerPeriod(cpus); }
  virtual int setQuota(const JournalEntry& entry, uint64_t value) {
    (void)entry;
    (void)value;
    return ENOTSUP;
  }

  // CPU time per kernel period for `cpus` CPUs (finite, at least 0), at
  // least the kernel's smallest quota of 1 ms.
  static uint64_t quotaUsecPerPeriod(double cpus);
  // The same quota as systemd counts it, per second of wall time: at least
  // 10 ms, which systemd turns into the kernel's 1 ms per 100 ms.
  static uint64_t quotaUsecPerSecond(double cpus);
};

// A budget as a share of one CPU over the kernel's usual 100 ms period.
inline constexpr uint64_t kBudgetPeriodUsec = 100'000;
inline uint64_t budgetQuotaUsec(int percent) {
  return kBudgetPeriodUsec * static_cast<uint64_t>(percent) / 100;
}
// The kernel refuses a CFS quota below 1 ms.
inline constexpr uint64_t kMinQuotaUsec = 1'000;

inline uint64_t BudgetMechanism::quotaUsecPerPeriod(double cpus) {
  const long long usec = std::llround(cpus * static_cast<double>(kBudgetPeriodUsec));
  return std::max(kMinQuotaUsec, static_cast<uint64_t>(usec));
}
inline uint64_t BudgetMechanism::quotaUsecPerSecond(double cpus) {
  constexpr uint64_t kUsecPerSecond = 1'000'000;
  const long long usec = std::llround(cpus * static_cast<double>(kUsecPerSecond));
  return std::max(kMinQuotaUsec * kUsecPerSecond / kBudgetPeriodUsec, static_cast<uint64_t>(usec));
}

}  // namespace ww::lnx
